// CTest starts this program with Qt's own options on its command line (see
// CMakeLists.txt); the application object must honour none of them.
#include "fixture_drive.h"
#include "korvane_application.h"
#include "open_window.h"

#include <QFile>
#include <QStyle>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

  private slots:
    void qtOptionsAreNotHonoured() {
        QCOMPARE(QCoreApplication::arguments(), QStringList({"korvane"}));
        QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
        QVERIFY2(QApplication::style()->name().compare(QStringLiteral("windows"),
                                                       Qt::CaseInsensitive) != 0,
                 qPrintable(QApplication::style()->name()));
        // Had "-platform xcb" been taken, there would be no application: the
        // test has no X display. The environment's platform is used.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));

        const FixtureDrive fixture;
        const OpenWindow window(fixture);
        QVERIFY(window.active());
        QCOMPARE(window.form()->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(window.form()->windowHandle()->title(), QStringLiteral("Form1"));
        QCOMPARE(window.form()->layoutDirection(), Qt::LeftToRight);
    }

    // The window is tied to the installed desktop entry, by the name that
    // Wayland's app id and X11's window class are made from.
    void windowsAreTiedToTheDesktopEntry() {
        const QString id = QStringLiteral("org.korvane.Korvane");
        QCOMPARE(QGuiApplication::desktopFileName(), id);
        QCOMPARE(QCoreApplication::applicationName(), id);
        QFile entry(QStringLiteral(KORVANE_DATA_DIR "/") + id + QStringLiteral(".desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.contains("\nStartupWMClass=" + id.toLatin1() + '\n'));
        QVERIFY(text.contains("\nIcon=" + id.toLatin1() + '\n'));
    }

    void titlesGetNothingAppended() {
        QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    }
};

int main(int, char** argv) {
    KorvaneApplication app;
    TestCommandLine test;
    char* testArguments[] = {argv[0], nullptr};
    return QTest::qExec(&test, 1, testArguments);
}

#include "test_command_line.moc"
