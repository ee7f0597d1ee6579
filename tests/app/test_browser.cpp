/*
 * Runs the drive, directory and file lists of the window over a set of fixture drives and checks
 * what the path field, the pattern field, the preview and the installed screen file make of it.
 * Before each test, init builds the folders and the drive map, but the test opens the window
 * itself through open(), since the directory the window starts in is often the thing tested.
 * Clicks, keys and drive picks then go to the controls, and the results are read back from them.
 * Where a message box is expected, a BoxAnswerer has to exist before the action that raises it.
 */
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "fixture_drive.h"
#include "folder_reads.h"
#include "form1.h"
#include "modal_answer.h"
#include "open_window.h"
#include "picture_box.h"
#include "picture_files.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>

// The fixture drives: c: with pictures, d: with one, g: that points nowhere.
class TestBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    // Declared after fixture_, so it is destroyed first. Between tests cleanup keeps the same
    // order: the window is gone before init replaces the fixture it was opened on.
    std::unique_ptr<OpenWindow> window_;

    // The accessors below look a control up anew at each call and keep no pointer, so they stay
    // right when a test opens its window. They go through window_, which is null until open() has
    // run.
    template <typename T = QWidget> T* control(const char* name) const {
        return window_->control<T>(name);
    }
    DriveList* drives() const { return control<DriveList>("Drive1"); }
    DirectoryList* dirs() const { return control<DirectoryList>("Dir1"); }
    FileList* fileList() const { return control<FileList>("File1"); }
    QLineEdit* text1() const { return control<QLineEdit>("Text1"); }
    QLineEdit* text2() const { return control<QLineEdit>("Text2"); }
    const QImage& preview() const { return control<PictureBox>("Picture1")->picture(); }

    // The directory is given relative to the fixture's own folder, with forward slashes:
    // "c/start/with" is what the window shows as c:\start\with.
    void open(const QString& workingDirectory) {
        window_ = std::make_unique<OpenWindow>(*fixture_, workingDirectory);
        QVERIFY(window_->active());
    }

    // Clicks the middle of the row with exactly this name, case included. An unlisted name gives
    // row -1 and stops here, before a click could land on nothing. visualRect() answers in the
    // viewport's coordinates, which is why the click goes to the viewport and not to the list
    // widget.
    void clickFile(const QString& name) {
        const int row = int(fileList()->names().indexOf(name));
        QVERIFY2(row >= 0, qPrintable(name));
        const QRect place = fileList()->visualRect(fileList()->model()->index(row, 0));
        QTest::mouseClick(fileList()->viewport(), Qt::LeftButton, {}, place.center());
    }

    // Takes the first entry that begins with the letter, so text after the letter does not matter
    // but its case does. setCurrentIndex() alone is not enough: a combo box raises activated()
    // only for a choice made by the user, so the signal is emitted by hand once the index is set.
    void pickDrive(char letter) {
        for (int i = 0; i < drives()->count(); ++i) {
            if (drives()->itemText(i).startsWith(QChar(letter))) {
                drives()->setCurrentIndex(i);
                emit drives()->activated(i); // what a pick by the user raises
                return;
            }
        }
        QFAIL("no such drive");
    }

  private slots:
    // The folder "pictures" holds three cases for the pattern and the preview: a picture with its
    // extension in capitals, a file named like a picture that is none, and a file that "*.bmp"
    // leaves out. The colours differ between pictures, so a test can tell from one pixel which of
    // them is shown.
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->write(QStringLiteral("c/sun.bmp"), PlainBmp(320, 400, Qt::red));
        fixture_->makeDirectory(QStringLiteral("c/pictures/sub"));
        fixture_->write(QStringLiteral("c/pictures/Meadow.BMP"), PlainBmp(4, 4, Qt::white));
        fixture_->write(QStringLiteral("c/pictures/text.bmp"), "no picture");
        fixture_->write(QStringLiteral("c/pictures/notes.txt"), "notes");
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->write(QStringLiteral("c/windows/logow.sys"), "old screen");
        fixture_->makeDirectory(QStringLiteral("c/start/with"));
        fixture_->makeDirectory(QStringLiteral("c/start/upper"));
        fixture_->makeDirectory(QStringLiteral("c/start/none"));
        fixture_->write(QStringLiteral("c/start/with/quelm.bmp"), PlainBmp(8, 8, Qt::green));
        fixture_->write(QStringLiteral("c/start/upper/QUELM.BMP"), PlainBmp(8, 8, Qt::green));
        fixture_->makeDirectory(QStringLiteral("d"));
        fixture_->write(QStringLiteral("d/other.bmp"), PlainBmp(2, 2, Qt::blue));
        fixture_->mapDrive('d', fixture_->path(QStringLiteral("d")));
        fixture_->mapDrive('g', fixture_->path(QStringLiteral("gone")));
    }
    void cleanup() { window_.reset(); }

    void startUpPictureFromTheWorkingDirectory_data() {
        QTest::addColumn<QString>("workingDirectory");
        QTest::addColumn<bool>("shown");
        QTest::newRow("quelm.bmp") << QStringLiteral("c/start/with") << true;
        QTest::newRow("stored as QUELM.BMP") << QStringLiteral("c/start/upper") << true;
        QTest::newRow("none") << QStringLiteral("c/start/none") << false;
    }
    void startUpPictureFromTheWorkingDirectory() {
        QFETCH(QString, workingDirectory);
        QFETCH(bool, shown);
        open(workingDirectory);
        QCOMPARE(!preview().isNull(), shown);
        if (shown) {
            QCOMPARE(preview().pixel(0, 0), qRgb(0, 255, 0));
        }
        QCOMPARE(text2()->text(), QString()); // shown, not selected
        QCOMPARE(fileList()->fileName(), QString());
        QCOMPARE(fileList()->pattern(), QStringLiteral("*.bmp"));
        // mid(2) cuts the leading "c/": "c/start/with" becomes "start/with", then "start\with",
        // and with the drive in front "c:\start\with".
        QCOMPARE(dirs()->path(),
                 QStringLiteral("c:\\") + workingDirectory.mid(2).replace(u'/', u'\\'));
        QCOMPARE(fileList()->path(), dirs()->path());
        QVERIFY(drives()->drive().startsWith(QStringLiteral("c:")));
    }

    // z: reaches every folder, so the start-up picture shows from any of them.
    void theStartUpPictureShowsFromAFolderOnNoMappedDrive() {
        // Lies beside the folders c and d, so neither of those drives reaches it, and init's map
        // has no z: entry of its own.
        fixture_->makeDirectory(QStringLiteral("elsewhere"));
        fixture_->write(QStringLiteral("elsewhere/quelm.bmp"), PlainBmp(8, 8, Qt::green));
        open(QStringLiteral("elsewhere"));
        QVERIFY(!preview().isNull());
        QVERIFY(dirs()->path().startsWith(QStringLiteral("z:\\")));
    }

    // quelm.bmp, in any case, from the working directory itself, whether or
    // not a drive reaches it. Only that entry is opened, a link there only
    // while it stays in the directory, and a FIFO not at all. `entries` are
    // made in the working directory: "name=colour" a picture, "name=fifo",
    // "name=folder", "name->target" a link ("@" in it: the directory's
    // absolute path). Beside the directory lies outside.bmp, and in it
    // green.bmp and sub/blue.bmp.
    void theStartUpPictureIsTheWorkingDirectorysOwn_data() {
        QTest::addColumn<bool>("onDrive");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("shown");      // the preview's colour, or "" for none
        // The check runs one way: a name seen to be opened must be in this list, but a listed name
        // need not be seen.
        QTest::addColumn<QStringList>("opened"); // the names there that may be opened
        auto row = [](const char* tag, bool onDrive, const QStringList& entries, const char* shown,
                      const QStringList& opened) {
            QTest::newRow(tag) << onDrive << entries << QString::fromLatin1(shown) << opened;
        };
        row("on no drive", false, {"quelm.bmp=green"}, "green", {"quelm.bmp"});
        row("on no drive, in another case", false, {"QueLm.BMP=green"}, "green", {"QueLm.BMP"});
        // Two colours, so the preview alone tells which spelling was taken. The file in capitals
        // may not even be opened on the way.
        row("the exact spelling first", false, {"QUELM.BMP=red", "quelm.bmp=green"}, "green",
            {"quelm.bmp"});
        row("a link staying in", false, {"quelm.bmp->green.bmp"}, "green", {"green.bmp"});
        // blue.bmp is read from sub, which is not the folder handed to FileOpens, so no name is
        // listed as opened.
        row("a link into a folder in it", false, {"quelm.bmp->sub/blue.bmp"}, "blue", {});
        row("a link leading out", false, {"quelm.bmp->../outside.bmp"}, "", {});
        // This link and the absolute one in the next row both end at the same green.bmp that the
        // row "a link staying in" shows. They are refused all the same: what counts is the way the
        // link takes, not only where it ends.
        row("a link out and back in", false, {"quelm.bmp->../here/green.bmp"}, "", {});
        row("an absolute link into it", false, {"quelm.bmp->@/green.bmp"}, "", {});
        row("a link in another case leading out", false, {"QUELM.BMP->../outside.bmp"}, "", {});
        // The first link stays in the directory and only the second leaves it, so a check of
        // quelm.bmp's own target would not be enough.
        row("a chain of links leading out", false,
            {"quelm.bmp->step.bmp", "step.bmp->../outside.bmp"}, "", {});
        // A plain open of a FIFO for reading waits until someone writes to it, and nobody does
        // here, so the entry has to be turned down by its type before it is opened.
        row("a FIFO", false, {"quelm.bmp=fifo"}, "", {});
        row("a folder", false, {"quelm.bmp=folder"}, "", {});
        row("none", false, {}, "", {});
        row("on a drive, a link staying in", true, {"quelm.bmp->green.bmp"}, "green",
            {"green.bmp"});
        row("on a drive, a link leading out", true, {"quelm.bmp->../outside.bmp"}, "", {});
        row("on a drive, a FIFO", true, {"QUELM.BMP=fifo"}, "", {});
    }
    void theStartUpPictureIsTheWorkingDirectorysOwn() {
        QFETCH(bool, onDrive);
        QFETCH(QStringList, entries);
        QFETCH(QString, shown);
        QFETCH(QStringList, opened);
        // A map that names z: itself, as a Wine prefix does, leaves folders
        // outside its drives.
        fixture_->mapDrive('z', fixture_->path(QStringLiteral("d")));
        // "c/start" lies on c:, while "elsewhere" is inside none of the mapped folders, now that
        // z: names the folder d.
        const QString parent = onDrive ? QStringLiteral("c/start") : QStringLiteral("elsewhere");
        const QString here = parent + QStringLiteral("/here");
        fixture_->makeDirectory(here + QStringLiteral("/sub"));
        fixture_->write(parent + QStringLiteral("/outside.bmp"), PlainBmp(8, 8, Qt::red));
        // The named colour "green" is 0,128,0 and not the 0,255,0 of Qt::green. The comparison
        // further down builds its colour from the same name, so the picture has to be made from
        // the name too.
        fixture_->write(here + QStringLiteral("/green.bmp"),
                        PlainBmp(8, 8, QColor(QStringLiteral("green"))));
        fixture_->write(here + QStringLiteral("/sub/blue.bmp"), PlainBmp(8, 8, Qt::blue));
        const std::filesystem::path folder = fixture_->path(here);
        for (const QString& entry : entries) {
            // Splits at whichever mark the entry has: "quelm.bmp=fifo" and
            // "quelm.bmp->../outside.bmp" both give "quelm.bmp".
            const QString name = entry.section(QRegularExpression(QStringLiteral("=|->")), 0, 0);
            const std::filesystem::path at = folder / name.toStdString();
            if (entry.contains(QStringLiteral("->"))) {
                // Takes all that follows the arrow: "quelm.bmp->@/green.bmp" gives "@/green.bmp",
                // and the "@" then becomes the absolute path of the directory.
                QString target = entry.section(QStringLiteral("->"), 1);
                target.replace(u'@', QString::fromStdString(folder.string()));
                // The target is stored as written and need not exist yet, so quelm.bmp can point
                // to step.bmp before step.bmp is made. A relative target counts from the folder
                // the link lies in.
                std::filesystem::create_symlink(target.toStdString(), at);
            } else if (entry.endsWith(QStringLiteral("=fifo"))) {
                QCOMPARE(::mkfifo(at.c_str(), 0644), 0);
            } else if (entry.endsWith(QStringLiteral("=folder"))) {
                std::filesystem::create_directory(at);
            } else {
                fixture_->write(here + u'/' + name, PlainBmp(8, 8, QColor(entry.section(u'=', 1))));
            }
        }
        // Has to start after the pictures are written, as writing opens them too, and before the
        // window opens, since that is when the start-up picture is read.
        FileOpens opens(folder);
        QVERIFY(opens.valid());
        open(here);
        QCOMPARE(preview().isNull(), shown.isEmpty());
        if (!shown.isEmpty()) {
            QCOMPARE(QColor(preview().pixel(0, 0)), QColor(shown));
        }
        const QStringList seen = opens.take();
        for (const QString& name : seen) {
            QVERIFY2(opened.contains(name), qPrintable(name + QStringLiteral(" was opened")));
        }
        QCOMPARE(dirs()->path(),
                 onDrive ? QStringLiteral("c:\\start\\here") : QStringLiteral("c:\\"));
    }

    void theListsStartOnCWhenTheWorkingDirectoryIsOnNoDrive() {
        // A map that names z: itself, as a Wine prefix does, leaves folders
        // outside its drives.
        fixture_->mapDrive('z', fixture_->path(QStringLiteral("d")));
        open(QStringLiteral("."));
        QCOMPARE(dirs()->path(), QStringLiteral("c:\\"));
        QCOMPARE(fileList()->names(), QStringList({"sun.bmp"}));
    }

    void aClickComposesThePathWithOneSeparator_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("path");
        // The root already ends in a backslash, so a second one would give c:\\sun.bmp. The deeper
        // directory has none at its end and needs one added.
        QTest::newRow("root") << QStringLiteral("c:\\") << QStringLiteral("sun.bmp")
                              << QStringLiteral("c:\\sun.bmp");
        // The directory is set in capitals and comes out as c:\pictures, the way it is spelled on
        // disk.
        QTest::newRow("deeper") << QStringLiteral("C:\\PICTURES") << QStringLiteral("Meadow.BMP")
                                << QStringLiteral("c:\\pictures\\Meadow.BMP");
    }
    void aClickComposesThePathWithOneSeparator() {
        QFETCH(QString, directory);
        QFETCH(QString, file);
        QFETCH(QString, path);
        open(QStringLiteral("c/start/none"));
        // Only the directory list is set. The file list has to follow by itself, or clickFile
        // would not find its row.
        dirs()->setPath(directory);
        clickFile(file);
        QCOMPARE(text2()->text(), path);
        QVERIFY(!preview().isNull());
    }

    void theKeyboardAloneSelectsAndPreviews() {
        open(QStringLiteral("c/pictures"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // Drive1 -> Dir1
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // -> File1
        QCOMPARE(QApplication::focusWidget(), fileList());
        // One press has to end on Meadow.BMP, the first of the two names the pattern lets through;
        // the other is text.bmp.
        QTest::keyClick(fileList(), Qt::Key_Down);
        QCOMPARE(text2()->text(), QStringLiteral("c:\\pictures\\Meadow.BMP"));
        QCOMPARE(preview().pixel(0, 0), qRgb(255, 255, 255));
    }

    void theListsMoveInStepAndLeaveSelectionAlone() {
        open(QStringLiteral("c/pictures"));
        clickFile(QStringLiteral("Meadow.BMP"));
        // QImage gives a new cache key when its contents are replaced or changed, so an equal key
        // later means the picture was not touched, not merely that it looks the same.
        const qint64 shownPicture = preview().cacheKey();
        // A text that no list would compose, so any write to the field by a change of drive or
        // directory shows up at the end.
        text2()->setText(QStringLiteral("typed by hand"));

        pickDrive('d');
        QCOMPARE(dirs()->path(), QStringLiteral("d:\\"));
        QCOMPARE(fileList()->path(), QStringLiteral("d:\\"));
        QCOMPARE(fileList()->names(), QStringList({"other.bmp"}));
        pickDrive('c');
        QCOMPARE(dirs()->path(), QStringLiteral("c:\\pictures")); // c:'s current directory
        dirs()->setPath(QStringLiteral("c:\\pictures\\sub"));
        QCOMPARE(fileList()->path(), QStringLiteral("c:\\pictures\\sub"));
        QCOMPARE(fileList()->names(), QStringList());

        QCOMPARE(text2()->text(), QStringLiteral("typed by hand"));
        QCOMPARE(preview().cacheKey(), shownPicture);
    }

    void aFileThatIsNoPictureKeepsThePreviousPreview() {
        open(QStringLiteral("c/pictures"));
        clickFile(QStringLiteral("Meadow.BMP"));
        const qint64 shownPicture = preview().cacheKey();
        // No answers are given because no box is expected; the object is there to record one if it
        // comes up.
        BoxAnswerer boxes({});
        clickFile(QStringLiteral("text.bmp"));
        // The path follows the click even when the file cannot be shown, so after this the field
        // names text.bmp while the preview still holds Meadow.BMP.
        QCOMPARE(text2()->text(), QStringLiteral("c:\\pictures\\text.bmp"));
        QCOMPARE(preview().cacheKey(), shownPicture);
        // Lets the event loop run for a while, so that a box raised late is also counted.
        QTest::qWait(50);
        QCOMPARE(boxes.seen.size(), 0);
    }

    void everyTextOfText1IsThePatternAtOnce() {
        open(QStringLiteral("c/pictures"));
        text1()->setFocus();
        text1()->selectAll();
        // The whole text is selected, so one Backspace empties the field. An empty pattern lists
        // all three files, notes.txt among them.
        QTest::keyClick(text1(), Qt::Key_Backspace);
        QCOMPARE(fileList()->pattern(), QString());
        QCOMPARE(fileList()->names(), QStringList({"Meadow.BMP", "notes.txt", "text.bmp"}));
        // Passes through "*", "*.", "*.b" and "*.bm" on the way to "*.bmp". Each must reach the
        // list at once, without Return or a change of focus.
        for (QChar c : QStringLiteral("*.bmp")) {
            QTest::keyClick(text1(), c.toLatin1());
            QCOMPARE(fileList()->pattern(), text1()->text());
        }
        QCOMPARE(fileList()->names(), QStringList({"Meadow.BMP", "text.bmp"}));
    }

    // A pattern of 10,000 stars and question marks over 10,000 files: a
    // plain result, at once, and nothing written.
    void aHostilePatternOverALargeFolder() {
        fixture_->makeDirectory(QStringLiteral("c/many"));
        for (int i = 0; i < 10000; ++i) {
            // Empty files will do, as only their names are matched here.
            fixture_->write(QStringLiteral("c/many/file%1.bmp").arg(i), QByteArray());
        }
        open(QStringLiteral("c/many"));
        const QStringList before = fixture_->entries(QStringLiteral("c/many"));
        QString pattern;
        for (int i = 0; i < 5000; ++i) {
            pattern += QStringLiteral("*?");
        }
        // The 5000 question marks ask for at least 5000 characters, and the longest name, such as
        // file9999.bmp, has 12, so nothing matches. A matcher that tried every split between the
        // stars would not come to an end in useful time.
        text1()->setText(pattern);
        QCOMPARE(fileList()->names(), QStringList());
        // Also 10,000 characters, but the single question mark asks for just one character, so
        // every name matches.
        text1()->setText(QString(9999, u'*') + u'?');
        QCOMPARE(fileList()->names().size(), 10000);
        QCOMPARE(fixture_->entries(QStringLiteral("c/many")), before);
    }

    void typingIntoText2ChangesNothingAndIsWhatIsInstalled() {
        open(QStringLiteral("c/pictures"));
        clickFile(QStringLiteral("Meadow.BMP"));
        const qint64 shownPicture = preview().cacheKey();
        const QStringList listed = fileList()->names();
        text2()->setFocus();
        text2()->selectAll();
        // The text is selected, so the first key replaces it and the field ends up with the typed
        // path alone.
        QTest::keyClicks(text2(), QStringLiteral("c:\\sun.bmp"));
        QCOMPARE(preview().cacheKey(), shownPicture);
        QCOMPARE(fileList()->names(), listed);
        QCOMPARE(dirs()->path(), QStringLiteral("c:\\pictures"));

        BoxAnswerer boxes({QStringLiteral("&Yes")});
        // The install goes by the text in Text2 and not by the last click: sun.bmp is copied
        // although Meadow.BMP is still selected and previewed.
        control<QAbstractButton>("Command4")->click();
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/logow.sys")),
                 fixture_->read(QStringLiteral("c/sun.bmp")));
    }

    void aDriveThatCannotBeOpenedIsReportedAndTheListsAgree() {
        open(QStringLiteral("c/pictures"));
        BoxAnswerer boxes({QStringLiteral("OK")});
        pickDrive('g');
        // Compared before seen[0] is read: if no box came up, the test ends at this line and does
        // not reach into an empty list.
        QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
        QVERIFY2(boxes.seen[0].text.contains(QStringLiteral("g:")), qPrintable(boxes.seen[0].text));
        // pickDrive had already moved the drive list to g:, so the failed change has to set it
        // back for the three lists to agree.
        QVERIFY(drives()->drive().startsWith(QStringLiteral("c:")));
        QCOMPARE(dirs()->path(), QStringLiteral("c:\\pictures"));
        QCOMPARE(fileList()->path(), QStringLiteral("c:\\pictures"));
        QVERIFY(window_->form()->isVisible());
        pickDrive('d'); // and the drive list still works
        QCOMPARE(fileList()->path(), QStringLiteral("d:\\"));
    }

    // A folder that is a link loop, or a link off the drive, opened from the
    // directory list: reported under the window's guard, the lists unmoved.
    void aFolderThatCannotBeEnteredIsReported_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("mentions");
        // The link is itself named loop, so it points to itself and never resolves. In the next
        // row "../.." counts from the folder c and ends above the fixture's own folder, outside
        // the drive.
        QTest::newRow("loop") << QStringLiteral("loop") << QStringLiteral("too many links");
        QTest::newRow("off the drive") << QStringLiteral("../..") << QStringLiteral("outside");
    }
    void aFolderThatCannotBeEnteredIsReported() {
        QFETCH(QString, target);
        QFETCH(QString, mentions);
        std::filesystem::create_symlink(target.toStdString(),
                                        fixture_->path(QStringLiteral("c/loop")));
        open(QStringLiteral("c/pictures"));
        BoxAnswerer boxes({QStringLiteral("OK")});
        emit dirs()->openRequested(QStringLiteral("c:\\loop"));
        QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
        QVERIFY2(boxes.seen[0].text.contains(mentions), qPrintable(boxes.seen[0].text));
        QCOMPARE(dirs()->path(), QStringLiteral("c:\\pictures"));
        QCOMPARE(fileList()->path(), QStringLiteral("c:\\pictures"));
    }
};

// The class with Q_OBJECT stands in a source file and not in a header, so its moc file has to be
// included below, after the definition.
QTEST_MAIN(TestBrowser)
#include "test_browser.moc"
