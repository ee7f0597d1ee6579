/*
 * Drives the button, picture box and the drive, directory and file lists as a user would, with
 * synthetic keys, clicks and grabbed images, and compares what they show and signal. The three
 * lists read one fixture tree that is built once before the first test and that no test changes,
 * so the names and counts expected further down depend on it. Signal spies are attached after a
 * widget is set up, so that they count only what the test itself causes. The tests that send keys
 * or clicks to a shown window, or open a popup, first wait until it is active or exposed.
 */
#include "command_button.h"
#include "directory_list.h"
#include "drive_list.h"
#include "file_list.h"
#include "fixture_drive.h"
#include "picture_box.h"
#include "platform_error.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolTip>

namespace {

// The box around the pixels of `image` that differ from its corner colour,
// ignoring a frame of `margin` pixels.
QRect Inked(const QImage& image, int margin) {
    // The reference colour comes from the middle column of the first scanned row, so `margin` must
    // reach past any border there and that pixel must not be ink.
    const QRgb background = image.pixel(image.width() / 2, margin);
    QRect box;
    for (int y = margin; y < image.height() - margin; ++y) {
        for (int x = margin; x < image.width() - margin; ++x) {
            // Only clearly darker pixels count: on a background of grey 240, those below 160.
            // Faint shading and anything lighter than the background are ignored, and on a
            // background of 80 or darker nothing can be found.
            if (qGray(image.pixel(x, y)) < qGray(background) - 80) {
                // Uniting with a null rectangle gives the other one, so the first dark pixel
                // starts the box and later ones stretch it.
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    // In the coordinates of the whole image, margin included; empty when no pixel was dark enough.
    return box;
}

} // namespace

class TestControls : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;
    // Created in initTestCase, once the tree is filled. Declared after the fixture, so it is
    // destroyed before it.
    std::unique_ptr<DriveFileSystem> files_;

  private slots:
    // Qt Test runs this once before the other slots. A file or directory added here changes the
    // lists that the tests below compare in full.
    void initTestCase() {
        fixture_.makeDirectory(QStringLiteral("c/windows/system"));
        fixture_.makeDirectory(QStringLiteral("c/windows/Fonts"));
        fixture_.makeDirectory(QStringLiteral("c/pictures"));
        fixture_.makeDirectory(QStringLiteral("d"));
        fixture_.mapDrive('d', fixture_.path(QStringLiteral("d")));
        fixture_.write(QStringLiteral("c/windows/logow.sys"), "w");
        // The capital C matters: plain byte order would put this before arches.bmp, and the file
        // list is expected to put it after.
        fixture_.write(QStringLiteral("c/windows/Clouds.BMP"), "b");
        fixture_.write(QStringLiteral("c/windows/arches.bmp"), "b");
        fixture_.write(QStringLiteral("c/windows/readme.txt"), "t");
        // The argument becomes the current directory of c:, which the drive line test relies on.
        files_ =
            std::make_unique<DriveFileSystem>(fixture_.fileSystem(QStringLiteral("c/pictures")));
    }

    void buttonIsClickedByItsKeysOnly() {
        QWidget window;
        auto* edit = new QLineEdit(&window);
        auto* button = new CommandButton(QStringLiteral("E&xit!"), &window);
        button->setGeometry(100, 0, 89, 65);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        edit->setFocus();
        QSignalSpy clicks(button, &CommandButton::clicked);

        // The line edit has the focus, so these two keys would click the button only if it acted
        // as the window's default or cancel button.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Escape);
        QCOMPARE(clicks.count(), 0);
        // The & in the caption makes Alt+X the shortcut. Shortcuts need an active window, hence
        // the wait above, and the click may arrive only after the event loop has run, hence the
        // retrying comparison.
        QTest::keyClick(edit, Qt::Key_X, Qt::AltModifier);
        QTRY_COMPARE(clicks.count(), 1);

        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(button, Qt::Key_Space);
        // One click from the shortcut and one from each of the three keys.
        QCOMPARE(clicks.count(), 4);
        QTest::keyClick(button, Qt::Key_Escape);
        QCOMPARE(clicks.count(), 4);
    }

    void buttonCaptionWrapsAndStaysCentred() {
        CommandButton button(QStringLiteral("Use this as \"It is now safe...\""));
        button.resize(89, 65);
        const QImage image = button.grab().toImage();
        const QRect ink = Inked(image, 4);
        QVERIFY(!ink.isEmpty());
        // Ink on two lines cannot be taller than two line heights, so this asks for at least three
        // lines.
        QVERIFY2(ink.height() > 2 * button.fontMetrics().height(), "caption is not wrapped");
        const int left = ink.left();
        // QRect::right() is the last column inside the box, hence the -1: in an image 89 wide, ink
        // from column 10 to 78 leaves 10 on either side.
        const int right = image.width() - 1 - ink.right();
        QVERIFY2(qAbs(left - right) <= 3,
                 qPrintable(QStringLiteral("margins %1 / %2").arg(left).arg(right)));
    }

    void pictureBoxDrawsAtNaturalSizeClipped() {
        PictureBox box;
        box.resize(321, 401);
        QVERIFY(Inked(box.grab().toImage(), 0).isEmpty());

        QImage big(400, 500, QImage::Format_RGB32);
        big.fill(Qt::black);
        // The last pixel that a 321 by 401 box can show. A picture that was scaled, centred or
        // shifted would not have its single white pixel there.
        big.setPixel(320, 400, qRgb(255, 255, 255));
        box.setPicture(big);
        QImage shown = box.grab().toImage();
        QCOMPARE(shown.size(), QSize(321, 401));
        QCOMPARE(shown.pixel(320, 400), qRgb(255, 255, 255));
        QCOMPARE(shown.pixel(319, 399), qRgb(0, 0, 0));

        QImage small(10, 10, QImage::Format_RGB32);
        small.fill(Qt::black);
        box.setPicture(small);
        shown = box.grab().toImage();
        QCOMPARE(shown.pixel(9, 9), qRgb(0, 0, 0));
        // The first pixel diagonally outside the small picture: the large black one must not
        // remain around it.
        QVERIFY(shown.pixel(10, 10) != qRgb(0, 0, 0));
    }

    void driveListTellsEachDriveAndWhereItIsMapped() {
        DriveList drives(*files_);
        QCOMPARE(drives.count(), 3);
        QCOMPARE(drives.itemText(2), QStringLiteral("z: [/]"));
        QVERIFY(drives.itemText(0).startsWith(QStringLiteral("c: [")));
        // The line shows the directory with symbolic links resolved, so the expected path is made
        // canonical too.
        QVERIFY(drives.itemText(0).endsWith(
            QString::fromStdString(
                std::filesystem::canonical(fixture_.path(QStringLiteral("c"))).string()) +
            u']'));
        QVERIFY(drives.itemText(1).startsWith(QStringLiteral("d: [")));

        QSignalSpy changes(&drives, &DriveList::changed);
        drives.setDrive(QStringLiteral("D:\\anything"));
        QVERIFY(drives.drive().startsWith(QStringLiteral("d:")));
        QCOMPARE(changes.count(), 0); // only the user's pick is a change
        // Emitted by hand in place of the user's pick; row 1 is d:, which setDrive has just
        // chosen.
        emit drives.activated(1);
        QCOMPARE(changes.count(), 0); // picking the drive already shown
        emit drives.activated(0);
        QCOMPARE(changes.count(), 1);
    }

    // The window's box is 185 pixels wide. Its drop-down list fits the longest
    // line up to the screen's width; the box cuts a line that does not fit and
    // shows it whole as the tooltip.
    // Some styles widen a drop-down list to its lines themselves, others not.
    void driveListShowsLongLinesWhole_data() {
        QTest::addColumn<QString>("style");
        // The number of letters m in the made-up path, so 4 gives "y: [/mmmm]".
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        for (const QString& style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
            const QByteArray in = " in " + style.toLatin1();
            QTest::newRow("shorter than the box" + in) << style << 4 << false;
            QTest::newRow("a little wider than the box" + in) << style << 30 << true;
            QTest::newRow("most of the screen" + in) << style << 60 << true;
            QTest::newRow("wider than the screen" + in) << style << 400 << true;
        }
    }
    void driveListShowsLongLinesWhole() {
        QFETCH(QString, style);
        QFETCH(int, length);
        QFETCH(bool, cut);
        const QString before = QApplication::style()->name();
        QApplication::setStyle(style);
        // The style belongs to the whole application, and a failed check returns early; the guard
        // puts it back on either way out.
        const auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        QCOMPARE(QApplication::style()->name().toLower(), style.toLower());
        QWidget window;
        auto* drives = new DriveList(*files_, &window);
        drives->setGeometry(8, 0, 185, 21);
        const QString line = QStringLiteral("y: [/%1]").arg(QString(length, u'm'));
        drives->addItem(line);
        drives->setDrive(line);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(drives->shownText() != line, cut);
        QVERIFY(drives->fontMetrics().horizontalAdvance(drives->shownText()) <= drives->width());
        QVERIFY(drives->shownText().startsWith(QStringLiteral("y: [")));
        const QPoint inside(5, 5);
        // Sent directly, so the test need not wait for the hover delay. The event is accepted only
        // when there is a cut line to tell.
        QHelpEvent help(QEvent::ToolTip, inside, drives->mapToGlobal(inside));
        QCoreApplication::sendEvent(drives, &help);
        QCOMPARE(help.isAccepted(), cut);
        if (cut) {
            QCOMPARE(QToolTip::text(), line);
        }
        QToolTip::hideText();

        drives->showPopup();
        QWidget* popup = drives->view()->window();
        QVERIFY(popup != &window);
        QVERIFY(popup->isVisible());
        const QRect screen = popup->screen()->availableGeometry();
        const int lineWidth = drives->view()->fontMetrics().horizontalAdvance(line);
        QVERIFY2(screen.contains(popup->geometry()),
                 qPrintable(QStringLiteral("list at %1,%2 %3 wide, screen %4 wide")
                                .arg(popup->x())
                                .arg(popup->y())
                                .arg(popup->width())
                                .arg(screen.width())));
        // What the popup needs besides the text, such as its frame and a scroll bar. With 10
        // around and a screen of 800, a line of 700 must fit whole, while one of 795 makes the
        // popup exactly as wide as the screen.
        const int around = popup->width() - drives->view()->viewport()->width();
        if (lineWidth + around <= screen.width()) {
            QVERIFY2(drives->view()->viewport()->width() >= lineWidth,
                     qPrintable(QStringLiteral("list %1 wide for a line of %2")
                                    .arg(drives->view()->viewport()->width())
                                    .arg(lineWidth)));
        } else {
            QCOMPARE(popup->width(), screen.width());
        }
        drives->hidePopup();
    }

    void directoryListShowsThePathThenSubdirectories() {
        DirectoryList dirs(*files_);
        // The window opens what the user asks for; here the list does it alone.
        connect(&dirs, &DirectoryList::openRequested, &dirs, &DirectoryList::setPath);
        QSignalSpy changes(&dirs, &DirectoryList::changed);
        dirs.setPath(QStringLiteral("C:\\WINDOWS"));
        QCOMPARE(dirs.path(), QStringLiteral("c:\\windows"));
        QStringList shown;
        for (int i = 0; i < dirs.count(); ++i) {
            shown << dirs.text(i);
        }
        // The directories on the path come first, from the root down, then the subdirectories of
        // the open one, whose own row is the current one.
        QCOMPARE(shown, QStringList({"c:\\", "windows", "Fonts", "system"}));
        QCOMPARE(dirs.currentRow(), 1);
        QCOMPARE(changes.count(), 1);

        dirs.setPath(QStringLiteral("c:\\windows\\"));
        QCOMPARE(changes.count(), 1); // the same directory: no change

        // A missing directory and a plain file are both refused with an exception, and the path
        // and rows stay as they were.
        QVERIFY_THROWS_EXCEPTION(PlatformError, dirs.setPath(QStringLiteral("c:\\nothere")));
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 dirs.setPath(QStringLiteral("c:\\windows\\logow.sys")));
        QCOMPARE(dirs.path(), QStringLiteral("c:\\windows"));
        QCOMPARE(dirs.count(), 4);

        dirs.setCurrentRow(3);
        QTest::keyClick(&dirs, Qt::Key_Return);
        QCOMPARE(dirs.path(), QStringLiteral("c:\\windows\\system"));
        // Row 0 is the root whichever directory is open. The total of 3 below is the first opening
        // and these two keys; the repeated and the refused paths added nothing.
        dirs.setCurrentRow(0);
        QTest::keyClick(&dirs, Qt::Key_Enter);
        QCOMPARE(dirs.path(), QStringLiteral("c:\\"));
        QCOMPARE(changes.count(), 3);
    }

    void directoryListGivenADriveLineOpensThatDrive() {
        DirectoryList dirs(*files_);
        // Only the drive letter counts: the bracketed directory does not exist in the fixture and
        // is not looked up.
        dirs.setPath(QStringLiteral("d: [/somewhere]"));
        QCOMPARE(dirs.path(), QStringLiteral("d:\\"));
        dirs.setPath(QStringLiteral("c: [/somewhere]"));
        QCOMPARE(dirs.path(), QStringLiteral("c:\\pictures")); // c:'s current directory
    }

    void fileListFollowsDirectoryAndPattern() {
        FileList list(*files_);
        list.setFileName(QStringLiteral("c:\\windows"));
        QCOMPARE(list.names(), QStringList()); // no pattern written yet
        list.setPattern(QStringLiteral("*.bmp"));
        list.setFileName(QStringLiteral("c:\\windows"));
        QCOMPARE(list.names(), QStringList({"arches.bmp", "Clouds.BMP"}));
        QCOMPARE(list.fileName(), QString());
        list.setPattern(QStringLiteral("*.txt;*.sys"));
        // Sorted by name and not by the order of the patterns; setting the pattern lists the
        // directory again by itself.
        QCOMPARE(list.names(), QStringList({"logow.sys", "readme.txt"}));
        list.setPattern(QString());
        // An empty pattern that has been set matches every file, unlike the state before any was
        // set. The two subdirectories are not counted.
        QCOMPARE(list.names().size(), 4);
        QVERIFY_THROWS_EXCEPTION(PlatformError, list.setFileName(QStringLiteral("c:\\none")));
        QCOMPARE(list.path(), QStringLiteral("c:\\windows"));
    }

    void fileListTellsOfTheUsersSelection() {
        FileList list(*files_);
        list.setPattern(QStringLiteral("*.bmp"));
        list.setFileName(QStringLiteral("c:\\windows"));
        list.resize(185, 277);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy clicks(&list, &FileList::clicked);

        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(list.fileName(), QStringLiteral("arches.bmp"));
        QTest::keyClick(&list, Qt::Key_Down);
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(list.fileName(), QStringLiteral("Clouds.BMP"));
        QTest::keyClick(&list, Qt::Key_Down); // already on the last: nothing new selected
        QCOMPARE(clicks.count(), 2);

        // visualRect gives viewport coordinates, so the click goes to the viewport and not to the
        // list itself.
        const QRect firstRow = list.visualRect(list.model()->index(0, 0));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, firstRow.center());
        QCOMPARE(clicks.count(), 3);
        QCOMPARE(list.fileName(), QStringLiteral("arches.bmp"));

        list.setFileName(QStringLiteral("c:\\windows")); // moving the list is no click
        QCOMPARE(clicks.count(), 3);
    }
};

QTEST_MAIN(TestControls)
#include "test_controls.moc"
