#pragma once

#include "drive.h"
#include "platform_error.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

// What another program does to a file that Korvane holds open: appends to
// it until it is `length` bytes long, or cuts it short to that length.
inline void ChangeLength(const std::filesystem::path& file, qint64 length) {
    const auto size = qint64(std::filesystem::file_size(file));
    if (length < size) {
        std::filesystem::resize_file(file, std::uintmax_t(length));
        return;
    }
    QFile appended(QString::fromStdString(file.string()));
    if (!appended.open(QIODevice::Append) ||
        appended.write(QByteArray(length - size, 'g')) != length - size) {
        throw std::runtime_error("cannot append to the file");
    }
}

// The rows of a test that changes a source of `size` bytes once it is open:
// the copy's destination on c: (there, or still to be made), and the
// source's length once changed.
inline void AddLengthChanges(qint64 size) {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<qint64>("length");
    const QString existing = QStringLiteral("c:\\logo.sys");
    const QString fresh = QStringLiteral("c:\\windows\\logos.sys");
    QTest::newRow("one byte longer") << existing << size + 1;
    QTest::newRow("grown") << existing << size * 3;
    QTest::newRow("one byte shorter") << existing << size - 1;
    QTest::newRow("emptied") << existing << qint64(0);
    QTest::newRow("grown, to a new file") << fresh << size * 3;
    QTest::newRow("shortened, to a new file") << fresh << size / 3;
}

// The drive must refuse to replace `destination` with `source`, whose length
// changed since it was opened, with EBUSY and a message that names it.
inline void ExpectRefusedChangedSource(Drive& drive, const ResolvedPath& destination,
                                       const OpenedFile& source, const QString& shownSource) {
    try {
        drive.replace(destination, source, shownSource);
        QFAIL("a source of another length was copied");
    } catch (const PlatformError& error) {
        QCOMPARE(error.number(), EBUSY);
        QVERIFY2(error.description().contains(shownSource), qPrintable(error.description()));
    }
}
