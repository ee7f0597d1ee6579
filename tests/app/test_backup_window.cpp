#include "fixture_drive.h"
#include "form1.h"
#include "modal_answer.h"
#include "open_window.h"

#include <QAbstractButton>
#include <QTest>

// Command1 and Command2 on a real drive, with their boxes answered for real.
class TestBackupWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;

    const QStringList screens_ = {"c/logo.sys", "c/windows/logow.sys", "c/windows/logos.sys"};
    const QStringList backups_ = {"c/logo.old", "c/windows/logow.old", "c/windows/logos.old"};

    QList<QByteArray> contents(const QStringList& files) const {
        QList<QByteArray> result;
        for (const QString& file : files) {
            result << fixture_->read(file);
        }
        return result;
    }
    void writeAll(const QStringList& files, const char* prefix) const {
        for (const QString& file : files) {
            fixture_->write(file, prefix + file.toUtf8());
        }
    }
    QList<QByteArray> expected(const QStringList& files, const char* prefix) const {
        QList<QByteArray> result;
        for (const QString& file : files) {
            result << prefix + file.toUtf8();
        }
        return result;
    }
    QStringList click(const char* button, const QStringList& presses) {
        BoxAnswerer boxes(presses);
        window_->control<QAbstractButton>(button)->click();
        QStringList titles = boxes.titles();
        if (!window_->form()->isVisible()) {
            titles << QStringLiteral("(the window closed)");
        }
        return titles;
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
        QCOMPARE(click("Command1", {}), QStringList());
        QCOMPARE(contents(backups_), expected(screens_, "screen "));
    }

    void backUpAgainAsksFirst() {
        writeAll(backups_, "backup ");
        QCOMPARE(click("Command1", {"&No"}), QStringList({"Make BackUps Again?"}));
        QCOMPARE(contents(backups_), expected(backups_, "backup "));
        QCOMPARE(click("Command1", {"&Yes"}), QStringList({"Make BackUps Again?"}));
        QCOMPARE(contents(backups_), expected(screens_, "screen "));
    }

    void backUpWithoutTheStartupLogoWritesNoBackup() {
        std::filesystem::remove(fixture_->path(QStringLiteral("c/logo.sys")));
        QCOMPARE(click("Command1", {"OK"}), QStringList({"Korvane"}));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), QStringList({"windows"}));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")),
                 QStringList({"logos.sys", "logow.sys"}));
    }

    void restoreWithoutTheProbeSaysSoAndCopiesNothing() {
        fixture_->write(QStringLiteral("c/logo.old"), "backup");
        fixture_->write(QStringLiteral("c/windows/logos.old"), "backup");
        QCOMPARE(click("Command2", {"&No"}), QStringList({"Are you Sure?"}));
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
            want[i] = "backup " + backups_[i].toUtf8();
        }
        QCOMPARE(contents(screens_), want);
    }
};

QTEST_MAIN(TestBackupWindow)
#include "test_backup_window.moc"
