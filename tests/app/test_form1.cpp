/*
 * Checks the window as a whole: its settings, the place and text of its controls, the tab order,
 * the keys that ask to end the program, and the three buttons that copy a picture over a screen
 * file. For each test init writes six screen files, each with contents of its own, and opens a new
 * window on them. The install tests set the path in Text2, click a button while a BoxAnswerer
 * replies to the boxes, and compare all six files with their earlier contents, so a write to the
 * wrong one is noticed.
 */
#include "command_button.h"
#include "fixture_drive.h"
#include "form1.h"
#include "modal_answer.h"
#include "open_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestForm1 : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;
    // Taken from window_ and set again by init for each new window; it must not be used once
    // cleanup has run.
    Form1* form_ = nullptr;

    template <typename T = QWidget> T* control(const char* name) const {
        return window_->control<T>(name);
    }

    // The order matters: the first three are what Command3, Command4 and Command5 write to, and
    // the install test picks them by index. The .old files follow in the same order and have to
    // stay unchanged in these tests.
    const QStringList screenFiles = {"c/logo.sys", "c/windows/logow.sys", "c/windows/logos.sys",
                                     "c/logo.old", "c/windows/logow.old", "c/windows/logos.old"};

    QList<QByteArray> screenFileContents() const {
        QList<QByteArray> contents;
        for (const QString& file : screenFiles) {
            contents << fixture_->read(file);
        }
        return contents;
    }

  private slots:
    void init() {
        // Registers the icon resource by hand. Qt needs this when a resource comes from a static
        // library, where nothing else pulls it in; without it the window could be left with no
        // icon.
        Q_INIT_RESOURCE(icons);
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        for (const QString& file : screenFiles) {
            fixture_->write(file, ("original " + file).toUtf8());
        }
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), "the new picture");
        fixture_->write(QStringLiteral("outside.bmp"), "beyond the drive's root");
        window_ = std::make_unique<OpenWindow>(*fixture_);
        form_ = window_->form();
        QVERIFY(window_->active());
    }
    void cleanup() { window_.reset(); }

    void windowSettings() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(form_->windowState() & Qt::WindowMaximized);
        // The window is maximized, so its own geometry says nothing about the size it was given.
        // normalGeometry() is the rectangle it goes back to when restored.
        QCOMPARE(form_->normalGeometry(), QRect(-2, 104, 632, 453));
        const QList<QSize> sizes = form_->windowIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
        QCOMPARE(QApplication::focusWidget(), control("Drive1"));
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        auto row = [](const char* name, const char* kind, QRect geometry, const char* text) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                << geometry << QString::fromUtf8(text);
        };
        // The numbers are x, y, width and height. The & makes x the button's Alt key, which the
        // exit key tests press.
        row("Command6", "CommandButton", {536, 336, 89, 65}, "E&xit!");
        row("Text2", "QLineEdit", {8, 408, 185, 25}, "");
        row("Command5", "CommandButton", {536, 128, 89, 65}, "Use this as \"It is now safe...\"");
        row("Command4", "CommandButton", {536, 64, 89, 65}, "Use this as \"Shutting Down...\"");
        row("Command3", "CommandButton", {536, 0, 89, 65}, "Use this as Startup logo");
        row("Picture1", "PictureBox", {200, 0, 321, 401}, "");
        row("Command2", "CommandButton", {536, 264, 89, 65}, "Restore Originals");
        row("Command1", "CommandButton", {536, 200, 89, 65}, "BackUp Originals");
        row("Text1", "QLineEdit", {8, 104, 185, 19}, "*.bmp");
        row("File1", "FileList", {8, 128, 185, 277}, "");
        row("Dir1", "DirectoryList", {8, 24, 185, 77}, "");
        row("Drive1", "DriveList", {8, 0, 185, 21}, "");
        row("Shape3", "RectangleShape", {528, 336, 105, 65}, "");
        row("Shape2", "RectangleShape", {528, 200, 105, 129}, "");
        row("Shape1", "RectangleShape", {528, 0, 105, 193}, "");
        row("Label1", "QLabel", {200, 400, 321, 57},
            "Please Make sure that the graphic you wish to use has the following dimensions: "
            "320 x 400 x 256  Or else they may not display properly. The graphic should fit "
            "EXACTLY in to the box above.");
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QWidget* widget = control(name.toLatin1().constData());
        // inherits() goes by the class name in the meta-object, so a class derived from the named
        // kind passes as well.
        QVERIFY(widget->inherits(kind.toLatin1().constData()));
        QCOMPARE(widget->geometry(), geometry);
        // Only buttons, line edits and labels have their text compared; for the other kinds the
        // empty text just fills the column.
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            QCOMPARE(button->text(), text);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(edit->text(), text);
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            QCOMPARE(label->text(), text);
            QVERIFY(label->wordWrap());
        }
    }

    void nothingMovesWhenTheWindowResizes() {
        const QRect before = control("Command6")->geometry();
        // The window has to leave the maximized state before a size can take effect. At 300 x 200
        // it is too small to show Command6 at 536, 336, and the button must stay there all the
        // same.
        form_->showNormal();
        form_->resize(300, 200);
        QCOMPARE(control("Command6")->geometry(), before);
        QCOMPARE(control("Label1")->geometry(), QRect(200, 400, 321, 57));
    }

    void shapesAndLabelLieBeneathEveryOtherControl() {
        const QObjectList order = form_->children(); // bottom to top
        auto at = [&](const char* name) { return order.indexOf(control(name)); };
        for (const char* beneath : {"Label1", "Shape1", "Shape2", "Shape3"}) {
            for (const char* above :
                 {"Picture1", "Command1", "Command3", "Command5", "Command6", "Text2"}) {
                QVERIFY2(at(beneath) < at(above), beneath);
            }
        }
        // Picture1 covers y from 0 to 400 and Label1 starts at 400, so both claim the point 300,
        // 400 and the upper one is found. One pixel lower there is only the label.
        QCOMPARE(form_->childAt(300, 400), control("Picture1"));
        QCOMPARE(form_->childAt(300, 401), control("Label1"));
    }

    void tabCyclesThroughTheFocusOrder() {
        // Drive1 has the focus when the window opens, so the first Tab leads to Dir1 and Drive1
        // comes last, closing the circle.
        const QStringList order = {"Dir1",     "File1",    "Text1",    "Command1",
                                   "Command2", "Picture1", "Command3", "Command4",
                                   "Command5", "Text2",    "Command6", "Drive1"};
        QStringList forward;
        for (int i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(forward, order);
        // The exit-key test over the real program tabs this far to Text2.
        QCOMPARE(order.indexOf(QStringLiteral("Text2")) + 1, KORVANE_TABS_TO_TEXT2);
        QStringList backward;
        for (int i = 0; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.prepend(QApplication::focusWidget()->objectName());
        }
        // Going back from Drive1 the focus visits Command6 first and Drive1 last. Each name is put
        // in front, which turns the list round to Drive1, Dir1 and so on up to Command6: the
        // forward order with its last name moved to the start.
        QCOMPARE(backward,
                 QStringList(order.mid(order.size() - 1) + order.mid(0, order.size() - 1)));
    }

    void exitKeys() {
        // The form only asks for the end through this signal and stays open, so one window can
        // serve for several presses.
        QSignalSpy ends(form_, &Form1::endRequested);
        auto* text2 = control<QLineEdit>("Text2");
        text2->setFocus();
        QTest::keyClick(text2, Qt::Key_Return);
        QTest::keyClick(text2, Qt::Key_Escape);
        QTest::keyClick(control("Command5"), Qt::Key_Escape);
        // Neither Return nor Escape in the text field, nor Escape on a button, may act as a press
        // of the exit button.
        QCOMPARE(ends.count(), 0);
        QVERIFY(form_->isVisible());
        QTest::keyClick(text2, Qt::Key_X, Qt::AltModifier);
        // Qt presses a button by its Alt key with a short animation and clicks it only when that
        // is over, so the signal is waited for.
        QTRY_COMPARE(ends.count(), 1);

        auto* exit = control("Command6");
        exit->setFocus();
        QTest::keyClick(exit, Qt::Key_Return);
        // Return on the focused button clicks it at once, so this count is read without waiting.
        QCOMPARE(ends.count(), 2);
    }

    // The drop-down list has the keyboard while it is open.
    void exitKeysWhileTheDriveListIsOpen() {
        QSignalSpy ends(form_, &Form1::endRequested);
        auto* drives = control<QComboBox>("Drive1");
        drives->setFocus();
        QTest::keyClick(drives, Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(drives->view()->isVisible());
        QTest::keyClick(drives->view(), Qt::Key_Down, Qt::AltModifier); // closes it, as ever
        QTRY_VERIFY(!drives->view()->isVisible());
        QCOMPARE(ends.count(), 0);

        drives->showPopup();
        QTRY_VERIFY(drives->view()->isVisible());
        QTest::keyClick(drives->view(), Qt::Key_Q, Qt::AltModifier); // no such key: only closes
        QTRY_VERIFY(!drives->view()->isVisible());
        QCOMPARE(ends.count(), 0);

        drives->showPopup();
        QTRY_VERIFY(drives->view()->isVisible());
        // The key has to do two things here: close the list and still reach the exit button,
        // although the list and not the form receives it.
        QTest::keyClick(drives->view(), Qt::Key_X, Qt::AltModifier);
        QTRY_COMPARE(ends.count(), 1);
        QVERIFY(!drives->view()->isVisible());
    }

    void installAsksAndOnYesCopiesOverTheScreenFile_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("changedFile"); // index into screenFiles
        QTest::newRow("startup") << QStringLiteral("Command3") << 0;
        QTest::newRow("shutting down") << QStringLiteral("Command4") << 1;
        QTest::newRow("safe to turn off") << QStringLiteral("Command5") << 2;
    }
    void installAsksAndOnYesCopiesOverTheScreenFile() {
        QFETCH(QString, button);
        QFETCH(int, changedFile);
        control<QLineEdit>("Text2")->setText(QStringLiteral("c:\\pictures\\sun.bmp"));
        const QList<QByteArray> before = screenFileContents();
        auto* install = control<QAbstractButton>(button.toLatin1().constData());
        {
            // Each answerer lives in a block of its own, so the first is gone before the second
            // starts to answer and each sees only its own box.
            BoxAnswerer answers({QStringLiteral("&No")});
            install->click();
            QCOMPARE(answers.titles(), QStringList({"Are You Sure?"}));
            QCOMPARE(answers.seen[0].text, QStringLiteral("Are you sure?"));
        }
        QCOMPARE(screenFileContents(), before);
        {
            BoxAnswerer answers({QStringLiteral("&Yes")});
            install->click();
            QCOMPARE(answers.titles(), QStringList({"Are You Sure?"}));
        }
        QList<QByteArray> expected = before;
        // Just one entry differs from the earlier contents, so the comparison also fails if one of
        // the other five files was written.
        expected[changedFile] = "the new picture";
        QCOMPARE(screenFileContents(), expected);
    }

    void installCreatesAMissingScreenFile() {
        std::filesystem::remove(fixture_->path(QStringLiteral("c/windows/logos.sys")));
        // On disk the file is c/pictures/sun.bmp; the other capitals check that the path is
        // matched without regard to case.
        control<QLineEdit>("Text2")->setText(QStringLiteral("C:\\Pictures\\SUN.BMP"));
        BoxAnswerer answers({QStringLiteral("&Yes")});
        control<QAbstractButton>("Command5")->click();
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/logos.sys")),
                 QByteArray("the new picture"));
    }

    // Each bad text ends in the error report; nothing is written and the window goes on.
    void aFailedInstallIsReportedAndChangesNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("missing file") << QStringLiteral("c:\\pictures\\none.bmp");
        QTest::newRow("a directory") << QStringLiteral("c:\\pictures");
        QTest::newRow("unmapped drive") << QStringLiteral("q:\\sun.bmp");
        // The single name of 10,000 characters is far longer than the 255 bytes common file
        // systems allow.
        QTest::newRow("10,000 characters") << QStringLiteral("c:\\") + QString(10000, u'a');
        QString deep = QStringLiteral("c:");
        // Each round adds the 12 characters of "\pictures\..", so 834 rounds take the text from 2
        // to 10,010 characters. Every pair goes into the folder and out again, so the path ends at
        // the root, which is a directory and no file to copy.
        while (deep.size() < 10000) {
            deep += QStringLiteral("\\pictures\\..");
        }
        QTest::newRow("10,000 characters of components") << deep;
        QTest::newRow("c: alone") << QStringLiteral("c:");
        QTest::newRow("c:\\") << QStringLiteral("c:\\");
        QTest::newRow("control characters") << QStringLiteral("c:\\pictures\\sun\t\x01.bmp");
        // The string keeps the NUL as its last character. Cut off there, as a C call would do, the
        // text would name the existing sun.bmp and the copy would succeed, so it has to be refused
        // before that.
        QTest::newRow("NUL") << QStringLiteral("c:\\pictures\\sun.bmp") + QChar(0);
        // A .. at the root stays at the root, so this means c:\outside.bmp, which does not exist.
        // The outside.bmp that init writes lies above the root.
        QTest::newRow("dot-dots stop at the root") << QStringLiteral("c:\\..\\..\\..\\outside.bmp");
    }
    void aFailedInstallIsReportedAndChangesNothing() {
        QFETCH(QString, text);
        control<QLineEdit>("Text2")->setText(text);
        const QList<QByteArray> before = screenFileContents();
        const QStringList entriesBefore = fixture_->entries(QStringLiteral("c"));
        // Two boxes in this order: the question comes first, whatever the text is, and the error
        // is reported only after Yes.
        BoxAnswerer answers({QStringLiteral("&Yes"), QStringLiteral("OK")});
        control<QAbstractButton>("Command3")->click();
        QCOMPARE(answers.titles(), QStringList({"Are You Sure?", "Korvane"}));
        QVERIFY2(answers.seen[1].text.startsWith(QStringLiteral("Error ")),
                 qPrintable(answers.seen[1].text));
        // The report may not quote a text of 10,000 characters in full, or the box would outgrow
        // the screen.
        QVERIFY(answers.seen[1].text.size() < 1000);
        QCOMPARE(screenFileContents(), before);
        // Catches a new file left behind by the failed copy, which the contents of the six screen
        // files would not show.
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entriesBefore);
        QVERIFY(form_->isVisible());
    }
};

QTEST_MAIN(TestForm1)
#include "test_form1.moc"
