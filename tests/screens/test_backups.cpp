/*
 * Checks when backing up and restoring the three screen files may go ahead, and in which order
 * they touch the outside world. The probe test runs the look-up on a fixture drive, so letter
 * case, directories and hidden files are judged by real file names. The other tests hand
 * BackUpOriginals and RestoreOriginals a RecordingServices with scripted answers, then compare its
 * whole call list with an expected one. That list is put together from the constants below, whose
 * texts must match the recorder's wording exactly.
 */
#include "fixture_drive.h"
#include "recording_services.h"

#include <QTest>

namespace {

// The probe's path is spelled with WINDOWS in capitals while the copies use lower case. The lists
// are compared as plain strings, so the two spellings are not interchangeable here.
const QString kLookUp = QStringLiteral("look up C:\\WINDOWS\\logow.old");
const QString kBackUpQuestion = QStringLiteral(
    "ask Make BackUps Again? | The BackUps already exist, I don't recommend doing it again! Are "
    "you sure?");
const QString kRestoreQuestion =
    QStringLiteral("ask Are you Sure? | Are you sure you want to restore the originals?");
// Copies run in slot order, and rows that expect a copy expect all three. The restore list below
// holds the same pairs with source and destination swapped.
const QStringList kBackUpCopies = {"copy c:\\logo.sys -> c:\\logo.old",
                                   "copy c:\\windows\\logow.sys -> c:\\windows\\logow.old",
                                   "copy c:\\windows\\logos.sys -> c:\\windows\\logos.old"};
const QStringList kRestoreCopies = {"copy c:\\logo.old -> c:\\logo.sys",
                                    "copy c:\\windows\\logow.old -> c:\\windows\\logow.sys",
                                    "copy c:\\windows\\logos.old -> c:\\windows\\logos.sys"};
// The probe first, then each slot's screen file and its backup.
const QStringList kChecks = {
    "one spelling C:\\WINDOWS\\logow.old", "one spelling c:\\logo.sys",
    "one spelling c:\\logo.old",           "one spelling c:\\windows\\logow.sys",
    "one spelling c:\\windows\\logow.old", "one spelling c:\\windows\\logos.sys",
    "one spelling c:\\windows\\logos.old"};

} // namespace

class TestBackups : public QObject {
    Q_OBJECT

  private slots:
    // The probe against a real drive: what lies at c:\windows\logow.old.
    void probe_data() {
        QTest::addColumn<QString>("stored"); // "dir:" makes a directory
        QTest::addColumn<bool>("exist");
        QTest::addColumn<bool>("missing");
        QTest::newRow("absent") << QString() << false << true;
        QTest::newRow("lower case") << QStringLiteral("logow.old") << true << false;
        QTest::newRow("other letter case") << QStringLiteral("LogoW.OLD") << true << false;
        QTest::newRow("a directory") << QStringLiteral("dir:logow.old") << false << true;
        QTest::newRow("only a hidden file") << QStringLiteral(".logow.old") << false << true;
    }
    void probe() {
        QFETCH(QString, stored);
        QFETCH(bool, exist);
        QFETCH(bool, missing);
        FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("c/windows"));
        // A backup in the root must not sway the result: the "absent" row still expects missing
        // although this file is there.
        fixture.write(QStringLiteral("c/logo.old"), "other backups do not count");
        // The prefix is four characters long, so mid(4) turns "dir:logow.old" into the folder name
        // "logow.old".
        if (stored.startsWith(QStringLiteral("dir:"))) {
            fixture.makeDirectory(QStringLiteral("c/windows/") + stored.mid(4));
        } else if (!stored.isEmpty()) {
            fixture.write(QStringLiteral("c/windows/") + stored, "backup");
        }
        const DriveFileSystem files = fixture.fileSystem();
        ScreenServices services;
        int lookups = 0;
        // The lambda holds references to files and lookups, so both must outlive the calls made
        // through services.
        services.LookUpName = [&](const QString& path) {
            ++lookups;
            return files.LookUpName(path);
        };
        QCOMPARE(BackupsExist(services), exist);
        QCOMPARE(BackupsMissing(services), missing);
        // The count spans both calls above. A result kept from the first for the second, or an
        // extra look-up, would give a number other than 2.
        QCOMPARE(lookups, 2);
    }

    // Backing up checks the paths and looks before it asks; restoring asks
    // before it checks and looks. Twins on any path's way stop either before
    // the look-up, so no answer from the wrong folder is acted on.
    void callsInOrder_data() {
        QTest::addColumn<bool>("restore");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("twins"); // the path whose check raises
        QTest::addColumn<QStringList>("calls");
        const QString none;
        QTest::newRow("back up, none yet") << false << QString() << QList<int>() << none
                                           << kChecks + QStringList({kLookUp}) + kBackUpCopies;
        QTest::newRow("back up again, No")
            << false << QStringLiteral("logow.old") << QList<int>{AnswerNo} << none
            << kChecks + QStringList({kLookUp, kBackUpQuestion});
        QTest::newRow("back up again, Yes")
            << false << QStringLiteral("logow.old") << QList<int>{AnswerYes} << none
            << kChecks + QStringList({kLookUp, kBackUpQuestion}) + kBackUpCopies;
        QTest::newRow("back up, probe in capitals asks too")
            << false << QStringLiteral("LOGOW.OLD") << QList<int>{AnswerNo} << none
            << kChecks + QStringList({kLookUp, kBackUpQuestion});
        // The probe's path is the first one checked, so the list ends after a single entry, with
        // no look-up and no question.
        QTest::newRow("back up, twins at the probe")
            << false << QString() << QList<int>() << QStringLiteral("C:\\WINDOWS\\logow.old")
            << kChecks.mid(0, 1);
        // The last of the seven checks raises, so all of kChecks is recorded but neither the
        // look-up nor the question follows. The scripted Yes stays unused.
        QTest::newRow("back up again, twins at the last backup")
            << false << QStringLiteral("logow.old") << QList<int>{AnswerYes}
            << QStringLiteral("c:\\windows\\logos.old") << kChecks;
        // Twins are set here, yet a No ends the restore before any check, so no error is expected.
        QTest::newRow("restore, No")
            << true << QStringLiteral("logow.old") << QList<int>{AnswerNo}
            << QStringLiteral("C:\\WINDOWS\\logow.old") << QStringList({kRestoreQuestion});
        QTest::newRow("restore, none")
            << true << QString() << QList<int>{AnswerYes} << none
            << QStringList({kRestoreQuestion}) + kChecks +
                   QStringList({kLookUp, "notice There are no BackUps!"});
        QTest::newRow("restore") << true << QStringLiteral("logow.old") << QList<int>{AnswerYes}
                                 << none
                                 << QStringList({kRestoreQuestion}) + kChecks +
                                        QStringList({kLookUp}) + kRestoreCopies;
        QTest::newRow("restore, probe in capitals")
            << true << QStringLiteral("LOGOW.OLD") << QList<int>{AnswerYes} << none
            << QStringList({kRestoreQuestion}) + kChecks + QStringList({kLookUp}) + kRestoreCopies;
        QTest::newRow("restore, twins at the probe, says nothing of backups")
            << true << QString() << QList<int>{AnswerYes}
            << QStringLiteral("C:\\WINDOWS\\logow.old")
            << QStringList({kRestoreQuestion}) + kChecks.mid(0, 1);
        // c:\windows\logow.sys is the fourth entry of kChecks, hence mid(0, 4): the raising check
        // is itself recorded, and the three after it are not.
        QTest::newRow("restore, twins at a screen file")
            << true << QStringLiteral("logow.old") << QList<int>{AnswerYes}
            << QStringLiteral("c:\\windows\\logow.sys")
            << QStringList({kRestoreQuestion}) + kChecks.mid(0, 4);
    }
    void callsInOrder() {
        QFETCH(bool, restore);
        QFETCH(QString, found);
        QFETCH(QList<int>, answers);
        QFETCH(QString, twins);
        QFETCH(QStringList, calls);
        // The services capture the recorder by pointer, so it has to stay alive until the call
        // under test has returned.
        RecordingServices recorder;
        recorder.lookUpResult = found;
        recorder.answers = answers;
        // A row without twins leaves this empty. It then equals none of the checked paths, and the
        // search below for "one spelling " with nothing after it matches no whole entry.
        recorder.pathWithTwins = twins;
        // Refused once the path with twins is checked.
        const bool refused = calls.contains(QStringLiteral("one spelling ") + twins);
        try {
            if (restore) {
                RestoreOriginals(recorder.services());
            } else {
                BackUpOriginals(recorder.services());
            }
            // Reached only when nothing was thrown, which is wrong for a row that expects a
            // refusal.
            QVERIFY2(!refused, "the twins were not refused");
        } catch (const PlatformError& error) {
            QVERIFY2(refused, qPrintable(error.description()));
            // The recorder raises ENOTUNIQ for twins and ENOENT for a failed copy, so the number
            // shows which of the two stopped the run.
            QCOMPARE(error.number(), ENOTUNIQ);
        }
        // Compared after refused and completed runs alike, so a refusal must also have happened at
        // the right step.
        QCOMPARE(recorder.calls, calls);
    }

    // The recorder counts failingCopy down before each copy: 2 becomes 1 and the first copy
    // passes, then 1 becomes 0 and the second throws. It notes a call before throwing, so the list
    // holds two copies, the failing one included, and the third is never tried.
    void aFailingCopyStopsTheRest() {
        RecordingServices recorder;
        recorder.lookUpResult = QStringLiteral("logow.old");
        recorder.answers = {AnswerYes};
        recorder.failingCopy = 2;
        QVERIFY_THROWS_EXCEPTION(PlatformError, RestoreOriginals(recorder.services()));
        QCOMPARE(recorder.calls, QStringList({kRestoreQuestion}) + kChecks +
                                     QStringList({kLookUp}) + kRestoreCopies.mid(0, 2));
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "test_backups.moc"
