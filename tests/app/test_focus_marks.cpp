/*
 * Finds focus marks by comparing pictures of the window. Each test grabs a control while it has
 * the focus, moves the focus to another control and grabs the same place again; if the two images
 * differ, the control shows a mark. init opens a new window for each test with the focus on
 * Drive1, and the Tab counts start from there.
 */
#include "fixture_drive.h"
#include "open_window.h"

#include <QTest>

// Every control that takes the focus shows that it has it, from the moment
// the window opens, except the preview.
class TestFocusMarks : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;

    // The control and the two pixels around it, where focus frames lie.
    QImage around(QWidget* control) const {
        // The margin belongs to the form, so the form is grabbed and not the control. geometry()
        // counts from the parent, which fits as long as the control is a direct child of the form.
        return window_->form()->grab(control->geometry().adjusted(-2, -2, 2, 2)).toImage();
    }

  private slots:
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        fixture_->write(QStringLiteral("c/one.bmp"), "x");
        fixture_->write(QStringLiteral("c/two.bmp"), "x");
        window_ = std::make_unique<OpenWindow>(*fixture_);
        QVERIFY(window_->active());
    }
    void cleanup() { window_.reset(); }

    void theFirstControlShowsItsFocusAtOnce() {
        QWidget* drives = window_->control("Drive1");
        QCOMPARE(QApplication::focusWidget(), drives);
        const QImage focused = around(drives);
        window_->control("Command6")->setFocus(Qt::OtherFocusReason);
        QVERIFY(focused != around(drives));
    }

    // Before any key is pressed: a button focused by a click shows its mark.
    void aClickedButtonShowsItsFocus() {
        QWidget* exit = window_->control("Command6"); // it only asks to end the program
        QTest::mouseClick(exit, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), exit);
        const QImage focused = around(exit);

        window_->control("Command5")->setFocus(Qt::OtherFocusReason);
        QVERIFY(focused != around(exit));
    }

    void eachControlReachedByTabShowsItsFocus_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tabs"); // from Drive1
        QTest::addColumn<bool>("marked");
        const QStringList order = {"Dir1",     "File1",    "Text1",    "Command1",
                                   "Command2", "Picture1", "Command3", "Command4",
                                   "Command5", "Text2",    "Command6"};
        for (int i = 0; i < order.size(); ++i) {
            // Dir1 is one Tab away from Drive1 and Command6 eleven, hence i + 1.
            QTest::newRow(qPrintable(order[i]))
                << order[i] << i + 1 << (order[i] != QStringLiteral("Picture1"));
        }
    }
    void eachControlReachedByTabShowsItsFocus() {
        QFETCH(QString, name);
        QFETCH(int, tabs);
        QFETCH(bool, marked);
        QWidget* control = window_->control(name.toLatin1().constData());
        for (int i = 0; i < tabs; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), control);
        const QImage focused = around(control);
        // Must be a control other than the tested one, or the focus would not move and both images
        // would be the same.
        QWidget* elsewhere =
            window_->control(name == QStringLiteral("Command6") ? "Command5" : "Command6");
        elsewhere->setFocus(Qt::OtherFocusReason);
        if (marked) {
            QVERIFY(focused != around(control));
        } else {
            // Picture1 does take the focus, as checked above, but has to look the same with and
            // without it.
            QCOMPARE(focused, around(control));
        }
    }
};

QTEST_MAIN(TestFocusMarks)
#include "test_focus_marks.moc"
