/*
 * Answers commands read from standard input by acting on a window's widgets and reporting back on
 * standard output. The socket notifier calls command(), which changes a widget or sends a key and
 * then waits in waitForRepaint() until eventFilter() has seen the file list paint. Both share
 * painted_, which has to be cleared before the change whose paint is awaited.
 */
#include "window_probe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Written straight to the descriptor, with no stdio buffer to hold the line back from a waiting
// reader.
void Answer(const std::string& line) {
    const std::string out = line + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(1, out.data(), out.size());
}

// One byte at a time, so that nothing after the newline is taken: a following command stays in the
// pipe and wakes the notifier again.
std::string ReadLine() {
    std::string line;
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

} // namespace

WindowProbe::WindowProbe(QWidget* window, std::function<void(const QString&)> openFolder)
    : QObject(window), window_(window),
      text1_(window->findChild<QLineEdit*>(QStringLiteral("Text1"))),
      dir1_(window->findChild<QAbstractItemView*>(QStringLiteral("Dir1"))),
      file1_(window->findChild<QAbstractItemView*>(QStringLiteral("File1"))),
      openFolder_(std::move(openFolder)),
      input_(new QSocketNotifier(0, QSocketNotifier::Read, this)) {
    // An item view paints on its viewport, so paint events arrive there and not at the view
    // itself.
    file1_->viewport()->installEventFilter(this);
    connect(input_, &QSocketNotifier::activated, this, &WindowProbe::command);
    QTimer::singleShot(0, this, [this] {
        waitForRepaint();
        Answer("ready");
    });
}

bool WindowProbe::eventFilter(QObject* watched, QEvent* event) {
    if (watched == file1_->viewport() && event->type() == QEvent::Paint) {
        painted_ = true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowProbe::waitForRepaint() {
    // The paint runs from the window's update request, which also sends
    // the backing store to the X server; sync() waits until the server has
    // drawn it.
    QElapsedTimer waited;
    waited.start();
    while (!painted_ && waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QGuiApplication::sync();
}

double WindowProbe::timedKey(QWidget* target, int key) {
    target->setFocus(Qt::OtherFocusReason);
    // The focus change is handled before painted_ is cleared and the clock starts, so its own
    // repaint is neither timed nor mistaken for the key's.
    QApplication::processEvents();
    painted_ = false;
    const auto start = std::chrono::steady_clock::now();
    QTest::keyClick(window_->windowHandle(), Qt::Key(key), Qt::NoModifier);
    waitForRepaint();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void WindowProbe::command() {
    // waitForRepaint() runs the event loop, which would otherwise enter command() again on further
    // input.
    input_->setEnabled(false);
    const std::string line = ReadLine();
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const QString argument =
        space == std::string::npos ? QString() : QString::fromStdString(line.substr(space + 1));
    // End of input also reads as an empty line, so a closed pipe ends the program.
    if (verb == "quit" || line.empty()) {
        QApplication::exit(0);
        return;
    }
    if (verb == "pattern") {
        // A "|" marks where the cursor is left; else it is at the end.
        QString text = argument;
        // "a|b*" gives cursor 1 and the text "ab*".
        const qsizetype cursor = text.indexOf(u'|');
        text.remove(u'|');
        // Setting the same text would bring no repaint, and the wait would run its full 20
        // seconds.
        if (text != text1_->text()) {
            painted_ = false;
            text1_->setText(text);
            waitForRepaint();
        }
        text1_->setCursorPosition(int(cursor < 0 ? text.size() : cursor));
        Answer("ok");
    } else if (verb == "cd") {
        painted_ = false;
        openFolder_(argument);
        waitForRepaint();
        Answer("ok");
    } else if (verb == "type") {
        // Qt's codes for letters are those of the capitals: "a" becomes 0x41, Qt::Key_A.
        const int key = argument == u"BackSpace" ? int(Qt::Key_Backspace)
                                                 : int(argument.at(0).toUpper().unicode());
        Answer(std::to_string(timedKey(text1_, key)));
    } else if (verb == "open") {
        QAbstractItemModel* model = dir1_->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data().toString() == argument) {
                dir1_->setCurrentIndex(index);
            }
        }
        Answer(std::to_string(timedKey(dir1_, Qt::Key_Return)));
    } else {
        Answer("unknown");
    }
    input_->setEnabled(true);
}
