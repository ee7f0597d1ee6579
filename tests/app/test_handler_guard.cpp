/*
 * Checks two ways of running a handler that throws. RunHandler has to report each kind of
 * exception in a message box, while SkipOnError swallows a PlatformError and lets a
 * std::runtime_error through. The reporting test takes its handlers and expected texts from a data
 * table.
 */
#include "handler_guard.h"
#include "modal_answer.h"
#include "platform_error.h"

#include <QTest>
#include <QWidget>

#include <functional>
#include <stdexcept>

// Lets a handler be stored as a column of the test data, which QTest keeps by meta type.
Q_DECLARE_METATYPE(std::function<void()>)

// Whatever a handler throws ends in the error report, and the caller goes on.
class TestHandlerGuard : public QObject {
    Q_OBJECT

  private slots:
    void everyErrorIsReported_data() {
        QTest::addColumn<std::function<void()>>("handler");
        QTest::addColumn<QString>("report");
        QTest::newRow("platform error") << std::function<void()>([] {
            throw PlatformError(2, QStringLiteral("The file \"c:\\x\" does not exist."));
        }) << QStringLiteral("Error 2: The file \"c:\\x\" does not exist.");
        QTest::newRow("no memory")
            << std::function<void()>([] { throw std::bad_alloc(); })
            << QStringLiteral("Error 12: There is not enough memory to do this.");
        QTest::newRow("other exception")
            << std::function<void()>([] { throw std::runtime_error("odd"); })
            << QStringLiteral("Error 0: odd");
        // A thrown int carries no text of its own, so the report falls back to a fixed sentence
        // under number 0.
        QTest::newRow("not an exception")
            << std::function<void()>([] { throw 42; })
            << QStringLiteral("Error 0: An unexpected error stopped this action.");
    }
    void everyErrorIsReported() {
        QFETCH(std::function<void()>, handler);
        QFETCH(QString, report);
        QWidget window;
        window.show();
        // Made before the call, because the box opens and is answered while RunHandler is still
        // running.
        BoxAnswerer boxes({QStringLiteral("OK")});
        RunHandler(&window, handler);
        QCOMPARE(boxes.titles(), QStringList({"Korvane"}));
        QCOMPARE(boxes.seen[0].text, report);
    }

    void skippingDropsOnlyPlatformErrors() {
        SkipOnError([] { throw PlatformError(5, QStringLiteral("no")); }); // returns quietly
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 SkipOnError([] { throw std::runtime_error("odd"); }));
    }
};

QTEST_MAIN(TestHandlerGuard)
#include "test_handler_guard.moc"
