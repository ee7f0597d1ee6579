/*
 * Follows the install of one picture over a slot's screen file through a RecordingServices. The
 * expected path is a question, a check of the target's spelling, the reading of the selected path
 * and then the copy. Each test cuts that chain at a different point or lets it run through, and
 * all but the failed-copy test compare the recorded calls.
 */
#include "recording_services.h"

#include <QTest>

class TestInstallPicture : public QObject {
    Q_OBJECT

  private slots:
    // After a No the question is the only call: the target is not checked and the selected path is
    // not read.
    void noReadsNothingAndCopiesNothing() {
        RecordingServices recorder;
        recorder.answers = {AnswerNo};
        InstallPicture(ScreenSlotTable[ScreenSlotId::StartupScreen], recorder.services());
        QCOMPARE(recorder.calls, QStringList({"ask Are You Sure? | Are you sure?"}));
    }

    void yesCopiesTheTextUnchangedOverTheSlotsScreenFile_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::newRow("startup") << 1 << QStringLiteral("c:\\pictures\\sun.bmp")
                                 << QStringLiteral("c:\\logo.sys");
        // The leading and trailing blanks must reach the copy as they are, since trimming could
        // name a different file.
        QTest::newRow("shutting down, blanks kept")
            << 2 << QStringLiteral("  sun.bmp ") << QStringLiteral("c:\\windows\\logow.sys");
        // Empty text is not filtered out either: the copy is still requested, with an empty
        // source.
        QTest::newRow("safe, empty text")
            << 3 << QString() << QStringLiteral("c:\\windows\\logos.sys");
    }
    void yesCopiesTheTextUnchangedOverTheSlotsScreenFile() {
        QFETCH(int, slot);
        QFETCH(QString, text);
        QFETCH(QString, target);
        RecordingServices recorder;
        recorder.answers = {AnswerYes};
        // Replaces the recorder's default path, so the text in the copy call can only have come
        // from this row.
        recorder.selectedPath = text;
        InstallPicture(ScreenSlotTable.byNumber(slot), recorder.services());
        QCOMPARE(recorder.calls,
                 QStringList({"ask Are You Sure? | Are you sure?",
                              QStringLiteral("one spelling ") + target, "read Text2",
                              QStringLiteral("copy %1 -> %2").arg(text, target)}));
    }

    // The screen file's path is checked after the Yes, and twins on its way
    // stop the install before the picture is even read.
    void twinsOnTheScreenFilesWayStopItAfterTheYes_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("target");
        QTest::newRow("startup, in the root") << 1 << QStringLiteral("c:\\logo.sys");
        QTest::newRow("safe, below c:\\windows") << 3 << QStringLiteral("c:\\windows\\logos.sys");
    }
    // The target doubles as the path whose check raises. A missing "read Text2" in the list proves
    // that the error came before the picture was read.
    void twinsOnTheScreenFilesWayStopItAfterTheYes() {
        QFETCH(int, slot);
        QFETCH(QString, target);
        RecordingServices recorder;
        recorder.answers = {AnswerYes};
        recorder.pathWithTwins = target;
        QVERIFY_THROWS_EXCEPTION(
            PlatformError, InstallPicture(ScreenSlotTable.byNumber(slot), recorder.services()));
        QCOMPARE(recorder.calls, QStringList({"ask Are You Sure? | Are you sure?",
                                              QStringLiteral("one spelling ") + target}));
    }

    // With failingCopy at 1 the first copy throws, and the error must reach the caller of
    // InstallPicture, who is the one to report it.
    void aFailedCopyIsNotCaught() {
        RecordingServices recorder;
        recorder.answers = {AnswerYes};
        recorder.failingCopy = 1;
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 InstallPicture(ScreenSlotTable.byNumber(1), recorder.services()));
    }
};

QTEST_GUILESS_MAIN(TestInstallPicture)
#include "test_install_picture.moc"
