#include "message_boxes.h"
#include "modal_answer.h"
#include "platform_error.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {

// The fonts of the next box's text and buttons, seen once it shows; then it is closed.
void WatchNextBox(QList<QFontInfo>* fonts) {
    QTimer::singleShot(10, qApp, [fonts] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            WatchNextBox(fonts);
            return;
        }
        fonts->append(
            QFontInfo(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font()));
        for (QAbstractButton* button : box->buttons()) {
            fonts->append(QFontInfo(button->font()));
        }
        box->reject();
    });
}

} // namespace

// The boxes are driven for real: a timer answers each modal box once it shows.
class TestMessageBoxes : public QObject {
    Q_OBJECT

    QWidget window_;

  private slots:
    void initTestCase() {
        window_.setWindowTitle(QStringLiteral("Form1"));
        window_.show();
    }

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
        class NoFirst : public QProxyStyle {
          public:
            int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const override {
                return hint == SH_DialogButtonLayout
                           ? int(QDialogButtonBox::GnomeLayout)
                           : QProxyStyle::styleHint(hint, option, widget, returnData);
            }
        };
        const QString before = QApplication::style()->name();
        QApplication::setStyle(new NoFirst);
        auto restore = qScopeGuard([&] { QApplication::setStyle(before); });
        SeenBox seen;
        AnswerNextBox(QStringLiteral("&No"), &seen);
        QCOMPARE(AskYesNo(&window_, QStringLiteral("?"), QStringLiteral("t")), 7);
        QCOMPARE(seen.buttons, QStringList({"&Yes", "&No"}));
    }

    void showNotice() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        ShowNotice(&window_, QStringLiteral("There are no BackUps!"));
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        QCOMPARE(seen.text, QStringLiteral("There are no BackUps!"));
        QCOMPARE(seen.buttons, QStringList({"OK"}));
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
    }

    void errorReportGivesNumberAndDescription() {
        SeenBox seen;
        AnswerNextBox(QStringLiteral("OK"), &seen);
        ShowErrorReport(&window_,
                        PlatformError(2, QStringLiteral("The file \"c:\\x\" does not exist.")));
        QCOMPARE(seen.title, QStringLiteral("Korvane"));
        QVERIFY2(seen.text.contains(QStringLiteral("2")) &&
                     seen.text.contains(QStringLiteral("The file \"c:\\x\" does not exist.")),
                 qPrintable(seen.text));
    }

    // A platform theme's fonts for message boxes and buttons do not show through.
    void boxesUseTheWindowFont() {
        const QFont before = QApplication::font();
        QFont themeFont(QStringLiteral("DejaVu Serif"));
        themeFont.setPointSize(16);
        themeFont.setItalic(true);
        QApplication::setFont(themeFont);
        for (const char* kind : {"QMessageBoxLabel", "QLabel", "QAbstractButton", "QPushButton"}) {
            QApplication::setFont(themeFont, kind);
        }
        auto restore = qScopeGuard([&] { QApplication::setFont(before); });

        QList<QFontInfo> fonts;
        WatchNextBox(&fonts);
        AskYesNo(&window_, QStringLiteral("Are you sure?"), QStringLiteral("Are You Sure?"));
        WatchNextBox(&fonts);
        ShowErrorReport(&window_, 2, QStringLiteral("Something failed."));
        QCOMPARE(fonts.size(), 5);
        for (const QFontInfo& font : fonts) {
            QCOMPARE(font.family(), QStringLiteral("DejaVu Sans"));
            QCOMPARE(font.pixelSize(), 11);
            QVERIFY(!font.italic());
        }
    }

    void titlesGetNothingAppended() {
        QVERIFY(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
