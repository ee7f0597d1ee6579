#include "message_boxes.h"
#include "modal_answer.h"
#include "platform_error.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QProxyStyle>
#include <QTest>
#include <QWidget>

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

    void titlesGetNothingAppended() {
        QVERIFY(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
    }
};

QTEST_MAIN(TestMessageBoxes)
#include "test_message_boxes.moc"
