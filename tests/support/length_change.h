#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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
