/*
 * Runs the whole program through RunKorvane with one FAT disk mounted beforehand, mounts a second
 * while the event loop runs, and compares the drive list before and after. The callback only notes
 * the first list and sets up timers; mounting, waiting and quitting all happen later, inside the
 * event loop. The results are checked once RunKorvane has returned.
 */
#include "drive_list.h"
#include "fat_mount.h"
#include "form1.h"
#include "run_korvane.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Start-up as the program does it, on the mounts of this machine: the letters
// that start-up gives stay with their disks while the program runs.
class TestRunKorvane : public QObject {
    Q_OBJECT

  private slots:
    // A disk found at start-up keeps c: when a second is mounted while the
    // window is open, at a place that sorts first.
    void aDiskFoundAtStartUpKeepsItsLetter() {
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("KORVANE_DRIVES", QFile::encodeName(dir.filePath(QStringLiteral("drives"))));
        auto disk = [&](const QString& name) {
            QDir(dir.path()).mkpath(name);
            auto fat = std::make_unique<FatMount>(dir.filePath(name + QStringLiteral(".img")),
                                                  dir.filePath(name), 16 * 1024);
            // Only a mounted disk is filled; otherwise the folder and file would land in the plain
            // host directory. The mount is returned either way, so that the caller can report its
            // error().
            if (fat->mounted()) {
                QDir(dir.path()).mkpath(name + QStringLiteral("/WINDOWS"));
                QFile system(dir.filePath(name + QStringLiteral("/IO.SYS")));
                (void)system.open(QIODevice::WriteOnly);
            }
            return fat;
        };
        // The disk found first is "oldpc-b" and the later one "oldpc-a": if letters were given
        // afresh in order of path, the newcomer would take c:.
        const std::unique_ptr<FatMount> first = disk(QStringLiteral("oldpc-b"));
        QVERIFY2(first->mounted(), qPrintable(first->error()));
        std::unique_ptr<FatMount> second;
        QStringList atStart;
        QStringList shown;
        auto& app = static_cast<QApplication&>(*QCoreApplication::instance());
        const int status = RunKorvane(app, [&](Form1& window) {
            auto* drives = window.findChild<DriveList*>(QStringLiteral("Drive1"));
            atStart = drives->items();
            // A zero timer fires only once the event loop runs, after this callback has returned
            // and atStart is filled.
            QTimer::singleShot(0, &window, [&] { second = disk(QStringLiteral("oldpc-a")); });
            auto* poll = new QTimer(&window);
            connect(poll, &QTimer::timeout, &window, [&, drives] {
                // Stops on success, when the list has grown, and also when the second mount
                // failed, since no new drive would then appear.
                if (drives->count() > atStart.size() || (second && !second->mounted())) {
                    shown = drives->items();
                    app.quit();
                }
            });
            poll->start(10);
            // Upper limit of 30 seconds: shown then stays empty, and the checks below fail instead
            // of the test hanging.
            QTimer::singleShot(30000, &window, [&] { app.quit(); });
        });
        QCOMPARE(status, 0);
        QVERIFY2(second && second->mounted(), second ? qPrintable(second->error()) : "not made");
        const QString found = QStringLiteral("found: the FAT disk mounted at %1]");
        QVERIFY2(atStart.contains(QStringLiteral("c: [") +
                                  found.arg(dir.filePath(QStringLiteral("oldpc-b")))),
                 qPrintable(atStart.join(u'\n')));
        QVERIFY2(shown.contains(QStringLiteral("c: [") +
                                found.arg(dir.filePath(QStringLiteral("oldpc-b")))),
                 qPrintable(shown.join(u'\n')));
        QVERIFY2(shown.contains(QStringLiteral("d: [") +
                                found.arg(dir.filePath(QStringLiteral("oldpc-a")))),
                 qPrintable(shown.join(u'\n')));
    }
};

QTEST_MAIN(TestRunKorvane)
#include "test_run_korvane.moc"
