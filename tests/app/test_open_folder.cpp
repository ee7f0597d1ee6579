/*
 * Opens the window on a folder of a fixture drive, changes that folder or the pattern, and checks
 * what the directory list and file list then show. The fixture is made anew before each test, but
 * each test calls open() itself, because some must first add a file or start counting reads.
 * FolderReads counts how often the folder is read, and BoxAnswerer records which errors are
 * reported. The two ways a list gets new contents are kept apart: at once, by a read the window
 * makes itself, or later, through a watcher that needs the event loop.
 */
#include "directory_list.h"
#include "file_list.h"
#include "fixture_drive.h"
#include "folder_reads.h"
#include "form1.h"
#include "kept_folder.h"
#include "modal_answer.h"
#include "open_window.h"
#include "picture_box.h"
#include "picture_files.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

// The lists follow the open folder as it changes on disk, read it once at
// start, and agree with each other and with Text1 after every error.
class TestOpenFolder : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    // Declared after fixture_, so the window is destroyed before the drive it works on.
    std::unique_ptr<OpenWindow> window_;

    DirectoryList* dirs() const { return window_->control<DirectoryList>("Dir1"); }
    FileList* fileList() const { return window_->control<FileList>("File1"); }
    QLineEdit* text1() const { return window_->control<QLineEdit>("Text1"); }

    void open(const QString& workingDirectory) {
        window_ = std::make_unique<OpenWindow>(*fixture_, workingDirectory);
        // A failed check in a helper marks the test as failed but returns from the helper only.
        QVERIFY(window_->active());
    }
    QStringList subfolders() const {
        const QString below = dirs()->path() + u'\\';
        QStringList shown;
        for (int row = 0; row < dirs()->count(); ++row) {
            const QModelIndex index = dirs()->model()->index(row, 0);
            if (index.data(DirectoryModel::PathRole).toString().startsWith(below)) {
                shown << index.data().toString();
            }
        }
        return shown;
    }
    // What belongs together after any handler: the file list shows the open
    // folder under what Text1 says, and the cursor marks a row of that
    // folder's list.
    void checkTheListsAgree(const QString& folder) {
        QCOMPARE(dirs()->path(), folder);
        QCOMPARE(fileList()->path(), folder);
        QCOMPARE(fileList()->pattern(), text1()->text());
        QVERIFY(dirs()->currentRow() >= 0);
    }
    bool watched() const { return dirs()->folder()->watched(); }

  private slots:
    void initTestCase() { SKIP_UNLESS_FIXTURE_AVAILABLE(); }
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures/sub"));
        // The three files try the filter: Meadow.BMP matches *.bmp in spite of its case, text.bmp
        // matches by name although it holds no picture, and notes.txt shows only under another
        // pattern.
        fixture_->write(QStringLiteral("c/pictures/Meadow.BMP"), PlainBmp(4, 4, Qt::white));
        fixture_->write(QStringLiteral("c/pictures/text.bmp"), "no picture");
        fixture_->write(QStringLiteral("c/pictures/notes.txt"), "notes");
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->write(QStringLiteral("c/logo.sys"), "screen");
        fixture_->write(QStringLiteral("c/windows/logow.sys"), "screen");
        fixture_->write(QStringLiteral("c/windows/logos.sys"), "screen");
    }
    // The window goes first, so that it is no longer open when the next init() replaces the
    // fixture.
    void cleanup() { window_.reset(); }

    void startUpReadsTheWorkingDirectoryOnce_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("no start-up picture") << QStringLiteral("c/pictures");
        QTest::newRow("with one") << QStringLiteral("c/windows");
    }
    void startUpReadsTheWorkingDirectoryOnce() {
        QFETCH(QString, folder);
        if (folder.endsWith(QStringLiteral("windows"))) {
            if (FixtureDrive::OnFat()) {
                QSKIP("on FAT, opening the start-up picture reads its folder again to learn "
                      "the name's stored spelling");
            }
            // A working folder that holds QUELM.BMP starts with that picture in the preview, which
            // the last check of this test uses to tell the two rows apart.
            fixture_->write(folder + QStringLiteral("/QUELM.BMP"), PlainBmp(8, 8, Qt::green));
        }
        // Counting starts after the fixture is written and before the window opens, so that it
        // covers the whole start-up and nothing else.
        FolderReads reads(fixture_->path(folder));
        QVERIFY(reads.valid());
        open(folder);
        // One read has to serve both lists, and the start-up picture must not cost a second one.
        QCOMPARE(reads.take(), 1);
        QCOMPARE(!window_->control<PictureBox>("Picture1")->picture().isNull(),
                 folder.endsWith(QStringLiteral("windows")));
    }

    void aNewPatternFiltersWithoutReading() {
        open(QStringLiteral("c/pictures"));
        FolderReads reads(fixture_->path(QStringLiteral("c/pictures")));
        // "*.t" stands for a pattern half typed, which matches nothing. The empty pattern comes
        // last because the check after the loop relies on it to list all three files.
        for (const QString& pattern :
             {QStringLiteral("*"), QStringLiteral("*.t"), QStringLiteral("*.txt;m*"), QString()}) {
            text1()->setText(pattern);
            checkTheListsAgree(QStringLiteral("c:\\pictures"));
        }
        QCOMPARE(fileList()->names(), QStringList({"Meadow.BMP", "notes.txt", "text.bmp"}));
        QCOMPARE(reads.take(), 0);
    }

    void filesMadeAndRemovedInTheOpenFolderShowWithoutLeavingIt() {
        SKIP_ON_FAT("watcher for changes");
        open(QStringLiteral("c/pictures"));
        QVERIFY(watched());
        // Names are sorted without regard to case and notes.txt is filtered out, so row 0 is
        // Meadow.BMP and row 1 is text.bmp.
        QTest::mouseClick(fileList()->viewport(), Qt::LeftButton, {},
                          fileList()->visualRect(fileList()->model()->index(1, 0)).center());
        QCOMPARE(fileList()->fileName(), QStringLiteral("text.bmp"));

        fixture_->write(QStringLiteral("c/pictures/arches.bmp"), PlainBmp(2, 2, Qt::blue));
        fixture_->makeDirectory(QStringLiteral("c/pictures/new folder"));
        // The watcher's news arrives through the event loop, which QTRY_COMPARE keeps running
        // while it tries again; a plain QCOMPARE would look too early.
        QTRY_COMPARE(fileList()->names(), QStringList({"arches.bmp", "Meadow.BMP", "text.bmp"}));
        QTRY_COMPARE(subfolders(), QStringList({"new folder", "sub"}));
        // arches.bmp now sorts first and moves text.bmp from row 1 to row 2, so the selection has
        // to follow the name and not the row number.
        QCOMPARE(fileList()->fileName(), QStringLiteral("text.bmp")); // the selection stays

        std::filesystem::remove(fixture_->path(QStringLiteral("c/pictures/Meadow.BMP")));
        QTRY_COMPARE(fileList()->names(), QStringList({"arches.bmp", "text.bmp"}));
        checkTheListsAgree(QStringLiteral("c:\\pictures"));
    }

    void openingTheOpenFolderReadsItAgain() {
        open(QStringLiteral("c/pictures"));
        fixture_->write(QStringLiteral("c/pictures/arches.bmp"), PlainBmp(2, 2, Qt::blue));
        // No event loop in between: what shows is the new read, not the watcher.
        emit dirs()->openRequested(QStringLiteral("c:\\pictures"));
        QCOMPARE(fileList()->names(), QStringList({"arches.bmp", "Meadow.BMP", "text.bmp"}));
        checkTheListsAgree(QStringLiteral("c:\\pictures"));
    }

    // Command1 copies c:\windows\logow.sys and logos.sys to .old files there.
    void aCopyIntoTheOpenFolderShows() {
        open(QStringLiteral("c/windows"));
        text1()->setText(QStringLiteral("*.old"));
        // Nothing matches *.old yet, so whatever shows later can only come from the copying.
        QCOMPARE(fileList()->names(), QStringList());
        BoxAnswerer boxes({});
        window_->control<QAbstractButton>("Command1")->click();
        const QStringList backups = {"logos.old", "logow.old"};
        // Without a watcher no later event would bring in the new files, so the list must be right
        // as soon as click() returns.
        if (!watched()) {
            QCOMPARE(fileList()->names(), backups); // read again at once
        }
        QTRY_COMPARE(fileList()->names(), backups);
        checkTheListsAgree(QStringLiteral("c:\\windows"));
    }

    void aVanishedFolderKeepsItsListsUntilItIsReadAgain() {
        open(QStringLiteral("c/pictures"));
        const QStringList shown = fileList()->names();
        {
            BoxAnswerer boxes({});
            std::filesystem::remove_all(fixture_->path(QStringLiteral("c/pictures")));
            QTest::qWait(300); // time for a watcher to see it
            QCOMPARE(fileList()->names(), shown);
            QCOMPARE(subfolders(), QStringList({"sub"}));
            // The new pattern works on the names read earlier: notes.txt appears although its file
            // is gone by now.
            text1()->setText(QStringLiteral("*"));
            QCOMPARE(fileList()->names(), QStringList({"Meadow.BMP", "notes.txt", "text.bmp"}));
            QCOMPARE(boxes.seen.size(), 0); // nothing read yet, nothing to report
        }
        BoxAnswerer boxes({QStringLiteral("OK")});
        emit dirs()->openRequested(QStringLiteral("c:\\pictures"));
        QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
        checkTheListsAgree(QStringLiteral("c:\\pictures"));
        QCOMPARE(dirs()->currentRow(), 1);
    }

    // The cursor is on a folder that has gone when Enter opens it: reported,
    // and the cursor goes back to the folder that is open.
    void aFailedEntryLeavesTheCursorOnTheOpenFolder() {
        open(QStringLiteral("c/pictures"));
        text1()->setText(QStringLiteral("*.bm"));
        // Subfolders come after the open folder in the list, and "sub" is the only one, so it is
        // the last row.
        const int subRow = dirs()->count() - 1;
        QCOMPARE(dirs()->text(subRow), QStringLiteral("sub"));
        // Nothing runs the event loop between this and setCurrentRow, so the row for "sub" is
        // still there to be entered.
        std::filesystem::remove(fixture_->path(QStringLiteral("c/pictures/sub")));
        dirs()->setFocus();
        dirs()->setCurrentRow(subRow);
        BoxAnswerer boxes({QStringLiteral("OK")});
        QTest::keyClick(dirs(), Qt::Key_Return);
        QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
        QCOMPARE(dirs()->text(dirs()->currentRow()), QStringLiteral("pictures"));
        checkTheListsAgree(QStringLiteral("c:\\pictures"));
        // No file ends in .bm, so an empty list shows that the half-typed pattern is still applied
        // after the error.
        QCOMPARE(fileList()->names(), QStringList());
        QCOMPARE(text1()->text(), QStringLiteral("*.bm")); // what the user typed stays
    }
};

QTEST_MAIN(TestOpenFolder)
#include "test_open_folder.moc"
