/*
 * Presses Form1's buttons while drive c: is a FAT16 image file, then compares the files inside the
 * image with what should have been copied. Each test gets a fresh image, drive map and window from
 * init. Results are read through mtools rather than through DriveFileSystem, so the code under
 * test does not vouch for itself, and the image's file system is checked after each copying step.
 */
#include "drive_file_system.h"
#include "fat_image.h"
#include "form1.h"
#include "modal_answer.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Installing, backing up and restoring with drive c: a FAT disk image, as
// the window does them; the image is read back with mtools.
class TestImageWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString image_;
    std::unique_ptr<DriveFileSystem> files_;
    std::unique_ptr<Form1> form_;

    // Both lists keep the same order, so a backup and its screen share an index and the lists can
    // be compared whole.
    const QStringList screens_ = {"::LOGO.SYS", "::WINDOWS/LOGOW.SYS", "::WINDOWS/LOGOS.SYS"};
    const QStringList backups_ = {"::LOGO.OLD", "::WINDOWS/LOGOW.OLD", "::WINDOWS/LOGOS.OLD"};

    QList<QByteArray> contents(const QStringList& files) const {
        QList<QByteArray> result;
        for (const QString& file : files) {
            result << ReadWithMtools(image_, file);
        }
        return result;
    }
    void click(const char* button, const QStringList& presses) {
        BoxAnswerer boxes(presses);
        auto* pressed = form_->findChild<QAbstractButton*>(QString::fromLatin1(button));
        QVERIFY2(pressed, button);
        pressed->click();
    }

  private slots:
    void init() {
        image_ = dir_.filePath(QStringLiteral("oldpc.img"));
        MakeFatImage(image_, ImageKind::Fat16);
        for (const QString& screen : screens_) {
            // Each file holds its own name, such as "screen ::LOGO.SYS", so a copy that lands in
            // the wrong place shows up.
            WriteWithMtools(image_, screen, "screen " + screen.toUtf8());
        }
        QDir(dir_.path()).mkpath(QStringLiteral("map"));
        QDir(dir_.path()).mkpath(QStringLiteral("a"));
        // The folder outlives each test, and QFile::link does not replace an existing name, so the
        // previous test's links go first.
        QFile::remove(dir_.filePath(QStringLiteral("map/c:")));
        QFile::remove(dir_.filePath(QStringLiteral("map/a:")));
        QFile::link(image_, dir_.filePath(QStringLiteral("map/c:")));
        QFile::link(dir_.filePath(QStringLiteral("a")), dir_.filePath(QStringLiteral("map/a:")));
        QFile picture(dir_.filePath(QStringLiteral("a/sun.bmp")));
        picture.open(QIODevice::WriteOnly);
        picture.write("the new picture");
        picture.close();
        files_ = std::make_unique<DriveFileSystem>(
            DriveMap::Read(dir_.filePath(QStringLiteral("map")).toStdString()),
            dir_.filePath(QStringLiteral("a")).toStdString());
        form_ = std::make_unique<Form1>(*files_);
        form_->load();
        form_->start();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void cleanup() {
        // The window was built on a reference to the file system, so it has to go first.
        form_.reset();
        files_.reset();
    }

    void installCopiesIntoTheImage() {
        form_->findChild<QLineEdit*>(QStringLiteral("Text2"))
            ->setText(QStringLiteral("a:\\sun.bmp"));
        click("Command4", {"&Yes"});
        QCOMPARE(contents(screens_), QList<QByteArray>({"screen ::LOGO.SYS", "the new picture",
                                                        "screen ::WINDOWS/LOGOS.SYS"}));
        QVERIFY(FsckClean(image_, ImageKind::Fat16));
    }

    void backUpThenRestore() {
        // The fresh image holds no backups, so no question comes and no answer is given.
        click("Command1", {});
        QCOMPARE(contents(backups_), contents(screens_));
        QVERIFY(FsckClean(image_, ImageKind::Fat16));
        // Without this change, a restore that copied nothing would still pass.
        for (const QString& screen : screens_) {
            WriteWithMtools(image_, screen, "changed");
        }
        click("Command2", {"&Yes"});
        QCOMPARE(contents(screens_),
                 QList<QByteArray>({"screen ::LOGO.SYS", "screen ::WINDOWS/LOGOW.SYS",
                                    "screen ::WINDOWS/LOGOS.SYS"}));
        QVERIFY(FsckClean(image_, ImageKind::Fat16));
    }
};

QTEST_MAIN(TestImageWindow)
#include "test_image_window.moc"
