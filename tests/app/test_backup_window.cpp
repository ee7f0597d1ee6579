/*
 * Clicks the backup, restore and install buttons in a real window over a temporary drive, then
 * compares the boxes that appeared and the bytes left on the drive. init() gives each test, and
 * each data row, a new drive holding the three screen files, and opens the window on it. The tests
 * then add backups or twins, press a button through BoxAnswerer, and read the files back. Since
 * each file starts out with its own path in its contents, a copy that went to the wrong place
 * shows up.
 */
#include "fixture_drive.h"
#include "form1.h"
#include "modal_answer.h"
#include "open_window.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

// Command1 and Command2 on a real drive, with their boxes answered for real.
class TestBackupWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    // Opened on *fixture_, so it must go first: cleanup() resets it before the next init()
    // replaces the drive, and being declared later it is also destroyed earlier.
    std::unique_ptr<OpenWindow> window_;

    // Both lists follow the order of ScreenSlotTable. Index i must mean the same slot in each, and
    // restoreStopsAtTheFirstMissingBackup also relies on it as the order of copying.
    const QStringList screens_ = {"c/logo.sys", "c/windows/logow.sys", "c/windows/logos.sys"};
    const QStringList backups_ = {"c/logo.old", "c/windows/logow.old", "c/windows/logos.old"};

    QList<QByteArray> contents(const QStringList& files) const {
        QList<QByteArray> result;
        for (const QString& file : files) {
            result << fixture_->read(file);
        }
        return result;
    }
    // Writes the prefix and the file's own path, for example "screen c/logo.sys", so no two files
    // start with equal bytes.
    void writeAll(const QStringList& files, const char* prefix) const {
        for (const QString& file : files) {
            fixture_->write(file, prefix + file.toUtf8());
        }
    }
    // What writeAll() would have put into `files`. After a copy, the destination is compared with
    // the expected contents of the source list: backups_ should then hold expected(screens_,
    // "screen ").
    QList<QByteArray> expected(const QStringList& files, const char* prefix) const {
        QList<QByteArray> result;
        for (const QString& file : files) {
            result << prefix + file.toUtf8();
        }
        return result;
    }
    // The answerer has to exist before the click, because the boxes open and are answered while
    // click() is still running. `presses` names the button for each box in turn.
    QStringList click(const char* button, const QStringList& presses) {
        BoxAnswerer boxes(presses);
        window_->control<QAbstractButton>(button)->click();
        QStringList titles = boxes.titles();
        // Adding this to the titles lets every comparison of click()'s result also check that the
        // window stayed open.
        if (!window_->form()->isVisible()) {
            titles << QStringLiteral("(the window closed)");
        }
        return titles;
    }

    // Makes `relative` beside its twin that init() made; false where the
    // file system folds letter case, so that both are one entry.
    bool makeTwin(const QString& relative, bool folder) const {
        const QString parent = relative.section(u'/', 0, -2);
        // Counting entries tells the two cases apart: where case is folded, "c/WINDOWS" reaches
        // the existing "c/windows" and the count stays the same; elsewhere it grows by one.
        const qsizetype before = fixture_->entries(parent).size();
        if (folder) {
            fixture_->makeDirectory(relative);
        } else {
            fixture_->write(relative, "twin");
        }
        return fixture_->entries(parent).size() == before + 1;
    }
    // The refusal's report, naming both twins. The box glues each path into
    // one word with joiners (U+2060), which are read past here.
    static bool NamesTwins(const SeenBox& box, const QString& first, const QString& second) {
        const QString text = QString(box.text).remove(QChar(0x2060));
        return box.title == u"Korvane" &&
               text.contains(QStringLiteral("\"%1\" and \"%2\" differ only in letter case")
                                 .arg(first, second)) &&
               text.contains(QStringLiteral("could not tell them apart")) &&
               text.contains(QStringLiteral("Rename or remove one of them"));
    }

  private slots:
    void initTestCase() { SKIP_UNLESS_FIXTURE_AVAILABLE(); }
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        writeAll(screens_, "screen ");
        window_ = std::make_unique<OpenWindow>(*fixture_);
        QVERIFY(window_->active());
    }
    void cleanup() { window_.reset(); }

    void backUpWithoutBackupsAsksNothing() {
        // With no presses and no titles expected, a question about existing backups would fail the
        // test.
        QCOMPARE(click("Command1", {}), QStringList());
        QCOMPARE(contents(backups_), expected(screens_, "screen "));
    }

    void backUpAgainAsksFirst() {
        writeAll(backups_, "backup ");
        // The No and Yes rounds share one drive: the first must leave the old backups whole, so
        // that the second can show them being replaced.
        QCOMPARE(click("Command1", {"&No"}), QStringList({"Make BackUps Again?"}));
        QCOMPARE(contents(backups_), expected(backups_, "backup "));
        QCOMPARE(click("Command1", {"&Yes"}), QStringList({"Make BackUps Again?"}));
        QCOMPARE(contents(backups_), expected(screens_, "screen "));
    }

    void backUpWithoutTheStartupLogoWritesNoBackup() {
        // The startup logo is the first slot copied, so its failure must end the loop before the
        // two files in c/windows are reached. The listings show that no backup, not even an empty
        // one, was left behind.
        std::filesystem::remove(fixture_->path(QStringLiteral("c/logo.sys")));
        QCOMPARE(click("Command1", {"OK"}), QStringList({"Korvane"}));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), QStringList({"windows"}));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")),
                 QStringList({"logos.sys", "logow.sys"}));
    }

    void restoreWithoutTheProbeSaysSoAndCopiesNothing() {
        // Two of the three backups are present, but not logow.old, the one that is probed. Its
        // absence alone must decide the answer.
        fixture_->write(QStringLiteral("c/logo.old"), "backup");
        fixture_->write(QStringLiteral("c/windows/logos.old"), "backup");
        QCOMPARE(click("Command2", {"&No"}), QStringList({"Are you Sure?"}));
        // click() returns titles only; the answerer is kept here because the notice's text and
        // icon are checked as well.
        BoxAnswerer boxes({"&Yes", "OK"});
        window_->control<QAbstractButton>("Command2")->click();
        QCOMPARE(boxes.titles(), QStringList({"Are you Sure?", "Korvane"}));
        QCOMPARE(boxes.seen[1].text, QStringLiteral("There are no BackUps!"));
        QCOMPARE(boxes.seen[1].icon, QMessageBox::NoIcon);
        QCOMPARE(contents(screens_), expected(screens_, "screen "));
    }

    void restoreCopiesTheBackupsBackAndKeepsThem() {
        writeAll(backups_, "backup ");
        QCOMPARE(click("Command2", {"&Yes"}), QStringList({"Are you Sure?"}));
        QCOMPARE(contents(screens_), expected(backups_, "backup "));
        QCOMPARE(contents(backups_), expected(backups_, "backup "));
    }

    void restoreStopsAtTheFirstMissingBackup_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<int>("restored");
        // `restored` is the number of slots copied before the missing one: logo.old is first, so
        // 0, and logos.old is third, so 2. logow.old has no row, since without it the probe
        // reports no backups and copying never starts.
        QTest::newRow("c:\\logo.old") << QStringLiteral("c/logo.old") << 0;
        QTest::newRow("c:\\windows\\logos.old") << QStringLiteral("c/windows/logos.old") << 2;
    }
    void restoreStopsAtTheFirstMissingBackup() {
        QFETCH(QString, missing);
        QFETCH(int, restored);
        writeAll(backups_, "backup ");
        std::filesystem::remove(fixture_->path(missing));
        QCOMPARE(click("Command2", {"&Yes", "OK"}), QStringList({"Are you Sure?", "Korvane"}));
        QList<QByteArray> want = expected(screens_, "screen ");
        for (int i = 0; i < restored; ++i) {
            // Slots before the failure hold their backup's bytes; the rest keep the screen
            // contents they started with.
            want[i] = "backup " + backups_[i].toUtf8();
        }
        QCOMPARE(contents(screens_), want);
    }

    // An old C: copied into a case-sensitive folder may hold both c:\windows
    // and c:\WINDOWS. The probe in capitals would look into the one and the
    // copies write into the other: backing up again overwrote the backups
    // without asking, and restoring found none. Both are refused instead,
    // backing up before its question, restoring after it.
    void twinFoldersStopBackingUpAndRestoring() {
        SKIP_ON_FAT("names that differ only in letter case");
        if (!makeTwin(QStringLiteral("c/WINDOWS"), true)) {
            QSKIP("the temporary folder folds letter case, so it holds no twins");
        }
        // These go into the folder in small letters, while the probe is spelled with the one in
        // capitals, which stays empty.
        writeAll(backups_, "backup ");
        {
            BoxAnswerer boxes({"OK"});
            window_->control<QAbstractButton>("Command1")->click();
            // A single title shows that the refusal came without the question "Make BackUps
            // Again?", although backups exist.
            QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
            QVERIFY2(NamesTwins(boxes.seen[0], "c:\\WINDOWS", "c:\\windows"),
                     qPrintable(boxes.seen[0].text));
        }
        QCOMPARE(contents(backups_), expected(backups_, "backup "));
        {
            BoxAnswerer boxes({"&Yes", "OK"});
            window_->control<QAbstractButton>("Command2")->click();
            QCOMPARE(boxes.titles(), QStringList({"Are you Sure?", "Korvane"}));
            QVERIFY2(NamesTwins(boxes.seen[1], "c:\\WINDOWS", "c:\\windows"),
                     qPrintable(boxes.seen[1].text));
        }
        QCOMPARE(contents(screens_), expected(screens_, "screen "));
        // The untouched screens do not show whether something was written into the twin folder, so
        // that is checked separately.
        QCOMPARE(fixture_->entries(QStringLiteral("c/WINDOWS")), QStringList());
    }

    // c:\logo.sys beside c:\LOGO.SYS: each action that would touch it is
    // refused before any copy, and after its question where it asks one.
    void twinScreenFilesStopEveryAction_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("backups");
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("back up") << "Command1" << false << QStringList{"OK"}
                                 << QStringList{"Korvane"};
        // Backups exist in this row, yet the titles hold no question: the spelling check has to
        // run before the probe is looked up.
        QTest::newRow("back up again, before its question")
            << "Command1" << true << QStringList{"OK"} << QStringList{"Korvane"};
        QTest::newRow("restore") << "Command2" << true << QStringList{"&Yes", "OK"}
                                 << QStringList{"Are you Sure?", "Korvane"};
        // Command3 installs over c:\logo.sys, the file that has the twin. Its question comes
        // first, so two presses are needed.
        QTest::newRow("install") << "Command3" << false << QStringList{"&Yes", "OK"}
                                 << QStringList{"Are You Sure?", "Korvane"};
    }
    void twinScreenFilesStopEveryAction() {
        QFETCH(QString, button);
        QFETCH(bool, backups);
        QFETCH(QStringList, presses);
        QFETCH(QStringList, titles);
        SKIP_ON_FAT("names that differ only in letter case");
        if (!makeTwin(QStringLiteral("c/LOGO.SYS"), false)) {
            QSKIP("the temporary folder folds letter case, so it holds no twins");
        }
        // Gives the install row a picture to copy, so that a missing source is not what stops it.
        // The other rows do not use it.
        fixture_->write(QStringLiteral("c/sun.bmp"), "picture");
        window_->control<QLineEdit>("Text2")->setText(QStringLiteral("c:\\sun.bmp"));
        if (backups) {
            writeAll(backups_, "backup ");
        }
        // The twin is included, since a copy aimed at c:\logo.sys could land in either spelling.
        const QStringList all = screens_ + backups_ + QStringList{"c/LOGO.SYS"};
        const QList<QByteArray> before = contents(all);
        const QStringList entriesBefore = fixture_->entries(QStringLiteral("c"));
        BoxAnswerer boxes(presses);
        window_->control<QAbstractButton>(button.toLatin1().constData())->click();
        QCOMPARE(boxes.titles(), titles);
        // The refusal is the last box in each row, whether or not a question came before it.
        QVERIFY2(NamesTwins(boxes.seen.last(), "c:\\LOGO.SYS", "c:\\logo.sys"),
                 qPrintable(boxes.seen.last().text));
        QCOMPARE(contents(all), before);
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entriesBefore);
    }
};

QTEST_MAIN(TestBackupWindow)
#include "test_backup_window.moc"
