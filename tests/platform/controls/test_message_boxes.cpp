/*
 * Opens real modal message boxes through AskYesNo, ShowNotice and ShowErrorReport and compares
 * what they showed and returned with what is expected. Such a call blocks until its box closes, so
 * each test first arms a helper and only then opens the box. AnswerNextBox presses a named button
 * and fills a SeenBox; WatchNextBox notes geometry, text and fonts in a ShownBox and rejects the
 * box. The comparisons come after the call has returned. The tests share window_ as parent, and
 * those that change the application's style or font put it back through a scope guard.
 */
#include "message_boxes.h"
#include "modal_answer.h"
#include "platform_error.h"
#include "unbroken_paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// What the next box showed, seen once it is shown; then it is closed.
struct ShownBox {
    // Taken from frameGeometry(), so a frame added by the window system counts towards it.
    QRect geometry;
    QString text;           // as the label holds it
    QList<QFontInfo> fonts; // the text's, then each button's
};

// Looks for a visible message box after 10 ms and arms itself again until one turns up, so a box
// that is slow to appear is still caught. The lambda keeps the bare pointer: the ShownBox must
// live until the box has been seen, which holds while the caller's stack frame waits in the modal
// call.
void WatchNextBox(ShownBox* shown) {
    QTimer::singleShot(10, qApp, [shown] {
        // The cast gives null both when no modal widget is active and when the active one is not a
        // message box; either way the search goes on.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            WatchNextBox(shown);
            return;
        }
        // QMessageBox gives its text label this object name; the label has no public accessor.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        shown->geometry = box->frameGeometry();
        shown->text = label->text();
        // QFontInfo describes the font that was matched, not the one asked for, so a substituted
        // family shows up in the comparison.
        shown->fonts.append(QFontInfo(label->font()));
        for (QAbstractButton* button : box->buttons()) {
            shown->fonts.append(QFontInfo(button->font()));
        }
        // Ends the modal loop, which lets the blocked call in the test return.
        box->reject();
    });
}

} // namespace

// The boxes are driven for real: a timer answers each modal box once it shows.
class TestMessageBoxes : public QObject {
    Q_OBJECT

    QWidget window_;

  private slots:
    // The window has to be on screen before the boxes open, because the centring check compares
    // their frame with its frame.
    void initTestCase() {
        window_.setWindowTitle(QStringLiteral("Form1"));
        window_.show();
    }

    // Yes answers 6 and No answers 7. Esc is expected to count as No, so dismissing the question
    // never agrees to it.
    void askYesNo_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes") << QStringLiteral("&Yes") << 6;
        QTest::newRow("No") << QStringLiteral("&No") << 7;
        QTest::newRow("Esc") << QStringLiteral("Esc") << 7;
    }
    void askYesNo() {
        QFETCH(QString, press);
        QFETCH(int, answer);
        SeenBox seen;
        // Armed before the question is asked: AskYesNo does not return until something has
        // answered its box.
        AnswerNextBox(press, &seen);
        QCOMPARE(
            AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?")),
            answer);
        QCOMPARE(seen.title, QStringLiteral("Are You Sure?"));
        QCOMPARE(seen.text, QStringLiteral("Are you sure?"));
        QCOMPARE(seen.buttons, QStringList({"&Yes", "&No"}));
        QCOMPARE(seen.defaultButton, QStringLiteral("&Yes"));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QVERIFY(seen.modal && seen.parented);
    }

    // A desktop whose own order puts the affirmative button on the right.
    void yesStaysLeftOfNoOnAnyDesktop() {
        // Changes a single hint and passes the others on. GnomeLayout orders buttons with the
        // affirmative one rightmost, so a box that left the order to the style would show No
        // before Yes.
        class NoFirst : public QProxyStyle {
          public:
            int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const override {
                return hint == SH_DialogButtonLayout
                           ? int(QDialogButtonBox::GnomeLayout)
                           : QProxyStyle::styleHint(hint, option, widget, returnData);
            }
        };
        // The name is kept rather than the pointer, since setStyle() takes ownership of the new
        // style and deletes the old one.
        const QString before = QApplication::style()->name();
        QApplication::setStyle(new NoFirst);
        // A failing QCOMPARE returns from the test at once; the guard restores the style on that
        // path too, so later tests do not run with the reversed order.
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        SeenBox seen;
        AnswerNextBox(QStringLiteral("&No"), &seen);
        QCOMPARE(AskYesNo(&window_, QStringLiteral("?"), QStringLiteral("t")), 7);
        // The list comparison is ordered, so swapped buttons fail even though both are present.
        QCOMPARE(seen.buttons, QStringList({"&Yes", "&No"}));
    }

    void showNotice() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        ShowNotice(&window_, QStringLiteral("There are no BackUps!"));
        // ShowNotice is given no title, so this is the one it sets by itself.
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        QCOMPARE(seen.text, QStringLiteral("There are no BackUps!"));
        QCOMPARE(seen.buttons, QStringList({"OK"}));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
    }

    void errorReportGivesNumberAndDescription() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        // The report puts the number before the description: number 2 becomes the prefix "Error 2:
        // ".
        ShowErrorReport(&window_,
                        PlatformError(2, QStringLiteral("The file \"c:\\x\" does not exist.")));
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        // The expected text goes through KeepPathsWhole as well, because the report glues the path
        // and the raw string would not match.
        QCOMPARE(seen.text, KeepPathsWhole(QStringLiteral("Error 2: The file \"c:\\x\" does "
                                                          "not exist.")));
    }

    // A platform theme's fonts for message boxes and buttons do not show through.
    void boxesUseTheWindowFont() {
        // Kept for the guard below. An application-wide setFont() also drops the fonts set per
        // class, so that one call undoes the loop as well.
        const QFont before = QApplication::font();
        QFont themeFont(QStringLiteral("DejaVu Serif"));
        themeFont.setPointSize(16);
        themeFont.setItalic(true);
        QApplication::setFont(themeFont);
        // A font set for a widget class wins over the application's font, so both kinds are set
        // here. Overriding just the general font would not be enough to pass.
        for (const char* kind : {"QMessageBoxLabel", "QLabel", "QAbstractButton", "QPushButton"}) {
            QApplication::setFont(themeFont, kind);
        }
        auto restore = qScopeGuard([&] { QApplication::setFont(before); });

        ShownBox question;
        WatchNextBox(&question);
        AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?"));
        ShownBox report;
        WatchNextBox(&report);
        ShowErrorReport(&window_, 2, QStringLiteral("Something failed."));
        const QList<QFontInfo> fonts = question.fonts + report.fonts;
        // The question gives three fonts, its text and two buttons; the report gives two, its text
        // and one button. The count also catches a box whose fonts were not recorded.
        QCOMPARE(fonts.size(), 5);
        for (const QFontInfo& font : fonts) {
            // The theme font differs in family, size and slant, so a leak of any of the three is
            // noticed. As these are matched fonts, DejaVu Sans must be installed.
            QCOMPARE(font.family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(font.pixelSize(), 11);
            QVERIFY(!font.italic());
        }
    }

    // A window manager's title bar: the title in a bold font larger than the
    // box's, an icon and three buttons of some 20 pixels, and margins.
    void boxesAreWideEnoughForTheirTitles_data() {
        // Kind 0 is a question, 1 a notice and 2 an error report. Only a question is passed the
        // title; for the others the column holds the title they set themselves, needed for
        // measuring.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("install question") << 0 << QStringLiteral("Are You Sure?");
        QTest::newRow("restore question") << 0 << QStringLiteral("Are you Sure?");
        QTest::newRow("backup question") << 0 << QStringLiteral("Make BackUps Again?");
        QTest::newRow("long title") << 0 << QStringLiteral("A title longer than its prompt");
        QTest::newRow("notice") << 1 << QStringLiteral("Korvane");
        QTest::newRow("error report") << 2 << QStringLiteral("Korvane");
    }
    void boxesAreWideEnoughForTheirTitles() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        ShownBox shown;
        WatchNextBox(&shown);
        if (kind == 0) {
            AskYesNo(&window_, QStringLiteral("Are you sure?"), title);
        } else if (kind == 1) {
            // The texts are kept short so that the contents alone do not make the box wide enough.
            ShowNotice(&window_, QStringLiteral("OK?"));
        } else {
            ShowErrorReport(&window_, 1, QStringLiteral("x"));
        }
        QFont titleBarFont(QStringLiteral("DejaVu Sans"));
        titleBarFont.setPixelSize(15);
        titleBarFont.setBold(true);
        // Four items of 20 pixels and 20 for margins add 100 to the title: one measuring 120
        // pixels needs a box at least 220 wide.
        const int titleBar = QFontMetrics(titleBarFont).horizontalAdvance(title) + 4 * 20 + 20;
        QVERIFY2(shown.geometry.width() >= titleBar,
                 qPrintable(QStringLiteral("%1 < %2").arg(shown.geometry.width()).arg(titleBar)));
        // Still centred over its window.
        QVERIFY(qAbs(shown.geometry.center().x() - window_.frameGeometry().center().x()) <= 1);
    }

    void errorTextsKeepTheirPathsWhole() {
        ShownBox shown;
        WatchNextBox(&shown);
        ShowErrorReport(&window_, PlatformError(2, QStringLiteral("The file \"c:\\my pictures\\"
                                                                  "x.bmp\" does not exist.")));
        QCOMPARE(shown.text, KeepPathsWhole(QStringLiteral("Error 2: The file \"c:\\my "
                                                           "pictures\\x.bmp\" does not exist.")));
        // Without this the comparison above would also pass if KeepPathsWhole returned its
        // argument unchanged.
        QVERIFY(shown.text != QStringLiteral("Error 2: The file \"c:\\my pictures\\x.bmp\" "
                                             "does not exist."));
    }

    void titlesGetNothingAppended() {
        // On some platforms Qt appends an explicitly set display name to window titles. With none
        // set, applicationDisplayName() falls back to the application name, and the two are equal.
        QVERIFY(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
