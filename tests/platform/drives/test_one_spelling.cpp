/*
 * Checks RequireOneSpelling, which lets a path pass when no folder along it holds names that
 * differ from the path's only in letter case, and otherwise throws an error listing them. Each
 * data row describes a small tree, the path to check and the twins the message must name. The tree
 * is built in a new fixture for every row, because the rows need conflicting sets of names. The
 * tests depend on a temporary folder that keeps such names apart, which is probed first.
 */
#include "fixture_drive.h"
#include "platform_error.h"

#include <QTest>

#include <cerrno>
#include <sys/stat.h>

// Which paths have one spelling: no folder on their way holds names that
// differ from theirs only in letter case.
class TestOneSpelling : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        SKIP_ON_FAT("names that differ only in letter case");
        FixtureDrive probe;
        probe.write(QStringLiteral("c/twin"), "lower");
        probe.write(QStringLiteral("c/TWIN"), "upper");
        // Where case is folded, the second write lands in the first file and one entry remains.
        // Skipping here, in initTestCase, skips the remaining tests as well, which could not build
        // their trees.
        if (probe.entries(QStringLiteral("c")).size() != 2) {
            QSKIP("the temporary folder folds letter case, so it holds no twins");
        }
    }

    // Entries are made below the fixture in order: "dir:" a folder, "fifo:" a
    // FIFO, "nowhere:" a link to nothing, "link:" a link to c:\windows, else
    // a file. `twins` lists the paths the refusal names, or is empty where
    // the path passes.
    void refusesTwinsOnTheWay_data() {
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("twins");
        const QStringList screens = {"dir:c/windows", "c/logo.sys", "c/windows/logow.sys",
                                     "c/windows/logow.old"};
        const QStringList twinFolders = {"dir:c/WINDOWS", "c/WINDOWS/logow.old"};
        // Twins are expected in byte order, capitals first, whichever spelling the path itself
        // uses.
        const QStringList folderTwins = {"c:\\WINDOWS", "c:\\windows"};
        QTest::newRow("one spelling") << screens << "c:\\windows\\logow.sys" << QStringList();
        QTest::newRow("one spelling, path in capitals")
            << screens << "C:\\WINDOWS\\logow.old" << QStringList();
        // A name that does not exist yet has no twin, so a path about to be created passes.
        QTest::newRow("a file not made yet") << screens << "c:\\logo.old" << QStringList();
        QTest::newRow("a folder not made yet")
            << screens << "c:\\system\\logo.old" << QStringList();
        // Neither the pictures folders nor the LOGOS files share a name with any part of the path,
        // so their clash does not concern it.
        QTest::newRow("twins off the way")
            << screens + QStringList{"dir:c/pictures", "dir:c/PICTURES", "c/windows/LOGOS.SYS",
                                     "c/windows/logos.sys"}
            << "c:\\windows\\logow.sys" << QStringList();
        QTest::newRow("twin folders, the path in lower case")
            << screens + twinFolders << "c:\\windows\\logow.old" << folderTwins;
        QTest::newRow("twin folders, the path in capitals")
            << screens + twinFolders << "C:\\WINDOWS\\logow.old" << folderTwins;
        // The file's absence does not help: the folders themselves already clash on the way to it.
        QTest::newRow("twin folders, the file in neither")
            << QStringList{"dir:c/windows", "dir:c/WINDOWS"} << "c:\\windows\\logos.old"
            << folderTwins;
        QTest::newRow("three spellings")
            << screens + QStringList{"dir:c/WINDOWS", "dir:c/Windows"} << "c:\\windows\\logow.sys"
            << QStringList{"c:\\WINDOWS", "c:\\Windows", "c:\\windows"};
        // The kinds need not agree; a file and a folder clash as two folders do.
        QTest::newRow("a file and a folder")
            << screens + QStringList{"c/Windows"} << "c:\\windows\\logow.sys"
            << QStringList{"c:\\Windows", "c:\\windows"};
        QTest::newRow("twin files in the root")
            << screens + QStringList{"c/LOGO.SYS"} << "c:\\logo.sys"
            << QStringList{"c:\\LOGO.SYS", "c:\\logo.sys"};
        // The folder is named in the message as it is stored, c:\windows, although the path gives
        // it in capitals.
        QTest::newRow("twin files below a folder")
            << screens + QStringList{"c/windows/LogoW.Old"} << "C:\\WINDOWS\\logow.old"
            << QStringList{"c:\\windows\\LogoW.Old", "c:\\windows\\logow.old"};
        QTest::newRow("twins outside ASCII")
            << QStringList{"c/Äpfel.bmp", "c/äpfel.bmp"} << "c:\\ÄPFEL.BMP"
            << QStringList{"c:\\Äpfel.bmp", "c:\\äpfel.bmp"};
        // What the folder's listing leaves out still counts where the path
        // reaches it: the capitals below reach the FIFO or the link, the
        // lower case the folder.
        QTest::newRow("a FIFO in capitals, reached")
            << screens + QStringList{"fifo:c/WINDOWS"} << "C:\\WINDOWS\\logow.old" << folderTwins;
        QTest::newRow("a link to nothing in capitals, reached")
            << screens + QStringList{"nowhere:c/WINDOWS"} << "C:\\WINDOWS\\logow.old"
            << folderTwins;
        // Both names reach one folder here, but a FAT disk cannot hold both.
        QTest::newRow("a link in capitals to the folder")
            << screens + QStringList{"link:c/WINDOWS"} << "c:\\windows\\logow.sys" << folderTwins;
        // The same tree as in the first FIFO row, but the path now matches the folder exactly. The
        // FIFO is neither reached nor listed, so it does not count.
        QTest::newRow("a FIFO in capitals, not reached")
            << screens + QStringList{"fifo:c/WINDOWS"} << "c:\\windows\\logow.old" << QStringList();
    }
    void refusesTwinsOnTheWay() {
        QFETCH(QStringList, made);
        QFETCH(QString, path);
        QFETCH(QStringList, twins);
        FixtureDrive fixture;
        for (const QString& entry : made) {
            if (entry.startsWith(QStringLiteral("dir:"))) {
                // The number passed to mid is the length of the prefix, colon included: 4 here, 5
                // for fifo and link, 8 for nowhere.
                fixture.makeDirectory(entry.mid(4));
            } else if (entry.startsWith(QStringLiteral("fifo:"))) {
                QCOMPARE(::mkfifo(fixture.path(entry.mid(5)).c_str(), 0600), 0);
            } else if (entry.startsWith(QStringLiteral("nowhere:"))) {
                fixture.link(entry.mid(8), "nothing-here");
            } else if (entry.startsWith(QStringLiteral("link:"))) {
                // The target is relative to the folder holding the link, so a link made in c leads
                // to c/windows.
                fixture.link(entry.mid(5), "windows");
            } else {
                fixture.write(entry, "bytes");
            }
        }
        const DriveFileSystem files = fixture.fileSystem();
        try {
            files.RequireOneSpelling(path);
            // Reached only when nothing was thrown, which is right just for rows without twins.
            QVERIFY2(twins.isEmpty(), "no error");
        } catch (const PlatformError& error) {
            // Must come before the message is built: for a row without twins the list is empty,
            // and indexing it below would go out of range.
            QVERIFY2(!twins.isEmpty(), qPrintable(error.description()));
            QCOMPARE(error.number(), ENOTUNIQ);
            QStringList quoted;
            for (const QString& twin : twins) {
                quoted << QStringLiteral("\"%1\"").arg(twin);
            }
            // Two twins read "A" and "B", three read "A", "B" and "C" with a comma after the
            // first. A row can therefore list none, two or three twins; any other number needs a
            // further case here.
            const QString named =
                quoted.size() == 2
                    ? quoted.join(QStringLiteral(" and "))
                    : QStringLiteral("%1, %2 and %3").arg(quoted[0], quoted[1], quoted[2]);
            // Tested from the start of the message, so the order and quoting of the names count,
            // and an extra twin listed ahead of them would fail.
            QVERIFY2(error.description().startsWith(named + QStringLiteral(" differ only in "
                                                                           "letter case.")),
                     qPrintable(error.description()));
            QVERIFY(error.description().contains(QStringLiteral("could not tell them apart")));
            QVERIFY(error.description().contains(QStringLiteral("Rename or remove")));
        }
    }

    // A twin that leads off the drive is refused as any use of the path is,
    // never passed over.
    void aLinkOffTheDriveIsRefused() {
        FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("c/windows"));
        // The map folder lies beside c and not below it, so following this link leaves the drive.
        fixture.link(QStringLiteral("c/WINDOWS"), fixture.path(QStringLiteral("map")));
        const DriveFileSystem files = fixture.fileSystem();
        try {
            files.RequireOneSpelling(QStringLiteral("C:\\WINDOWS\\logow.old"));
            QFAIL("no error");
        } catch (const PlatformError& error) {
            // Both spellings exist here, yet the error is EXDEV and not ENOTUNIQ: leaving the
            // drive is reported ahead of the clash of names.
            QCOMPARE(error.number(), EXDEV);
        }
    }
};

QTEST_GUILESS_MAIN(TestOneSpelling)
#include "test_one_spelling.moc"
