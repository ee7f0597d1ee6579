#include "fixture_drive.h"
#include "platform_error.h"

#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The fixture: c:\pictures\sun.bmp, c:\logo.sys (mode 0640) and
// c:\windows\LOGOW.SYS; every test starts from a fresh copy.
class TestCopyFile : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;

    DriveFileSystem files() const { return fixture_->fileSystem(); }

    void copy(const char* source, const char* destination) const {
        files().CopyFile(QString::fromUtf8(source), QString::fromUtf8(destination));
    }

  private slots:
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), QByteArray(100000, 's'));
        fixture_->write(QStringLiteral("c/logo.sys"), "old logo");
        fs::permissions(fixture_->path(QStringLiteral("c/logo.sys")),
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        fixture_->write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
    }

    void createsAMissingDestinationAsSpelled() {
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\Logos.sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/Logos.sys")), QByteArray(100000, 's'));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")),
                 QStringList({"LOGOW.SYS", "Logos.sys"}));
    }

    void replacesKeepingStoredNameAndPermissions() {
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/LOGOW.SYS")), QByteArray(100000, 's'));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
        copy("c:\\pictures\\sun.bmp", "C:\\LOGO.SYS");
        QCOMPARE(fs::status(fixture_->path(QStringLiteral("c/logo.sys"))).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        QCOMPARE(fixture_->entries(QStringLiteral("c")),
                 QStringList({"logo.sys", "pictures", "windows"}));
    }

    void writesThroughALinkAsAPlainCopyWould() {
        fixture_->link(QStringLiteral("c/windows/logos.sys"),
                       fixture_->path(QStringLiteral("c/logo.sys")));
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\logos.sys");
        QVERIFY(fs::is_symlink(fixture_->path(QStringLiteral("c/windows/logos.sys"))));
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray(100000, 's'));
    }

    void aFileCopiedOntoItselfIsLeftAlone() {
        copy("c:\\logo.sys", "C:\\Logo.Sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
        fixture_->link(QStringLiteral("c/alias.sys"), fixture_->path(QStringLiteral("c/logo.sys")));
        copy("c:\\alias.sys", "c:\\logo.sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
    }

    void failsLeavingTheDestinationAsItWas_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mentions");
        auto row = [](const char* tag, const char* source, const char* destination, int number,
                      const char* mentions) {
            QTest::newRow(tag) << QString::fromUtf8(source) << QString::fromUtf8(destination)
                               << number << QString::fromUtf8(mentions);
        };
        row("missing source", "c:\\pictures\\none.bmp", "c:\\logo.sys", ENOENT,
            "c:\\pictures\\none.bmp");
        row("empty source", "", "c:\\logo.sys", ENOENT, "No file name");
        row("source is a directory", "c:\\pictures", "c:\\logo.sys", EISDIR, "c:\\pictures");
        row("destination is a directory", "c:\\logo.sys", "c:\\windows", EISDIR, "c:\\windows");
        row("destination is a root", "c:\\logo.sys", "c:\\", EISDIR, "c:\\");
        row("destination directory missing", "c:\\logo.sys", "c:\\win\\logow.sys", ENOENT,
            "c:\\win");
        row("source drive unmapped", "q:\\sun.bmp", "c:\\logo.sys", ENODEV, "q:");
        row("destination drive unmapped", "c:\\logo.sys", "q:\\logo.sys", ENODEV, "q:");
    }
    void failsLeavingTheDestinationAsItWas() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(int, number);
        QFETCH(QString, mentions);
        const QStringList before = fixture_->entries(QStringLiteral("c"));
        try {
            files().CopyFile(source, destination);
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(mentions), qPrintable(error.description()));
        }
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), before);
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }

    // Root ignores permissions, so a read-only mount and a full one are made
    // for real; other users get the same refusal from a read-only file.
    void refusesAFileItMayNotWrite() {
        const QString dir = QStringLiteral("c/windows");
        if (::geteuid() == 0) {
            const fs::path host = fixture_->path(dir);
            if (::mount("korvane-test", host.c_str(), "tmpfs", 0, "size=1m") != 0) {
                QSKIP("cannot mount a tmpfs here: the read-only case is not tested");
            }
            fixture_->write(dir + QStringLiteral("/LOGOW.SYS"), "old shutting down");
            ::mount(nullptr, host.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m");
            auto unmount = qScopeGuard([&] { ::umount(host.c_str()); });
            expectRefusal(EROFS);
        } else {
            fs::permissions(fixture_->path(dir + QStringLiteral("/LOGOW.SYS")),
                            fs::perms::owner_read);
            expectRefusal(EACCES);
        }
    }

    void aFullDiskLeavesTheDestinationIntact() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot mount a small tmpfs, the full-disk case is not tested");
        }
        const fs::path host = fixture_->path(QStringLiteral("c/windows"));
        if (::mount("korvane-test", host.c_str(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP("cannot mount a tmpfs here: the full-disk case is not tested");
        }
        auto unmount = qScopeGuard([&] { ::umount(host.c_str()); });
        fixture_->write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
        expectRefusal(ENOSPC);
    }

  private:
    void expectRefusal(int number) {
        try {
            copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(QStringLiteral("c:\\windows\\LOGOW.SYS")),
                     qPrintable(error.description()));
        }
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/LOGOW.SYS")),
                 QByteArray("old shutting down"));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }
};

QTEST_GUILESS_MAIN(TestCopyFile)
#include "test_copy_file.moc"
