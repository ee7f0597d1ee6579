/*
 * Replaces a file in a sticky folder through CopyFile as user 65534, once as the file's owner and
 * once as the folder's. Root prepares owners and modes, a forked child gives up root and copies,
 * and the parent judges by the text the child returns and by the folder itself.
 */
#include "fixture_drive.h"
#include "forked_child.h"
#include "platform_error.h"

#include <QTest>

#include <unistd.h>

namespace fs = std::filesystem;

// In a sticky folder the kernel lets a file's owner, or the folder's, rename
// over it; the copy replaces the file for either, as a user who is not root.
// Root only: the test acts as a second user.
class TestStickyFolder : public QObject {
    Q_OBJECT

    static constexpr uid_t kNobody = 65534;

  private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot act as a second user");
        }
    }

    void theFilesOwnerOrTheFoldersReplacesIt_data() {
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<uint>("fileOwner");
        QTest::newRow("the file's owner") << 0u << uint(kNobody);
        QTest::newRow("the folder's owner") << uint(kNobody) << 0u;
    }
    void theFilesOwnerOrTheFoldersReplacesIt() {
        QFETCH(uint, folderOwner);
        QFETCH(uint, fileOwner);
        const FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("c/windows"));
        fixture.write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
        fixture.write(QStringLiteral("c/sun.bmp"), "new picture");
        // Lets other users pass through the fixture's top folder, which the child must cross once
        // it is not root.
        fs::permissions(fixture.path(QStringLiteral(".")), fs::perms(0755));
        const fs::path windows = fixture.path(QStringLiteral("c/windows"));
        const fs::path logo = windows / "LOGOW.SYS";
        QCOMPARE(::chown(windows.c_str(), folderOwner, folderOwner), 0);
        fs::permissions(windows, fs::perms(01777));
        QCOMPARE(::chown(logo.c_str(), fileOwner, fileOwner), 0);
        // In the second row root owns the file, so the copying user can read and write it only
        // through these bits.
        fs::permissions(logo, fs::perms(0666));
        // Changing user in a child leaves this process root, which the next row's chown calls
        // need. An empty result means success.
        const QByteArray failed = InForkedChild([&]() -> QByteArray {
            if (const QByteArray why = BecomeUser(kNobody, kNobody); !why.isEmpty()) {
                return why;
            }
            try {
                fixture.fileSystem().CopyFile(QStringLiteral("c:\\sun.bmp"),
                                              QStringLiteral("c:\\windows\\logow.sys"));
            } catch (const PlatformError& error) {
                return error.description().toUtf8();
            }
            return {};
        });
        QVERIFY2(failed.isEmpty(), failed.constData());
        QCOMPARE(fixture.read(QStringLiteral("c/windows/LOGOW.SYS")), QByteArray("new picture"));
        // One entry, still in upper case: the lower-case name asked for made no second file, and
        // no temporary one remains.
        QCOMPARE(fixture.entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }
};

QTEST_GUILESS_MAIN(TestStickyFolder)
#include "test_sticky_folder.moc"
