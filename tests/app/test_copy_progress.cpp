// A copy held at a gate in the fault shim: while it is held the window goes
// on living (its event loop runs, it repaints, the progress box comes), its
// input is dropped, and Cancel, Esc, Alt+X and closing act as they should.

#include "copy_progress.h"
#include "fault_shim.h"
#include "fixture_drive.h"
#include "form1.h"
#include "modal_answer.h"
#include "open_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <thread>

#ifdef KORVANE_HAS_X11
#include <X11/Xlib.h>
#endif

namespace {

// What the user does while the copy is held.
enum class Act { Nothing, CancelButton, Escape, CloseBox, AltX, CloseWindow };
// Where the copy is held: at its first read, while the bytes go to the
// temporary file, or just before the destination is replaced.
enum class HeldAt { Bytes, Replacing };

struct Shim {
    decltype(&korvane_faults_hold_reads) hold = nullptr;
    decltype(&korvane_faults_held) held = nullptr;
    decltype(&korvane_faults_release) release = nullptr;
    decltype(&korvane_faults_before) before = nullptr;
};
Shim shim;

// The gate before the replacing step, on the worker thread.
std::mutex replaceMutex;
std::condition_variable replaceOpened;
bool atReplace = false;
bool replaceOpen = false;

// The test's own thread, which never waits at the gate: a copy made there
// would stop the test with it.
std::thread::id testThread;

void WaitBeforeReplacing() {
    if (std::this_thread::get_id() == testThread) {
        return;
    }
    std::unique_lock lock(replaceMutex);
    atReplace = true;
    replaceOpened.wait(lock, [] { return replaceOpen; });
}

bool HeldAtReplace() {
    std::lock_guard lock(replaceMutex);
    return atReplace;
}

void OpenReplace() {
    {
        std::lock_guard lock(replaceMutex);
        replaceOpen = true;
    }
    replaceOpened.notify_all();
}

#ifdef KORVANE_HAS_X11
// Acts as the window manager on a connection of its own: sends the window
// _NET_WM_PING and waits for the answer, which a living window sends back to
// the root window.
bool AnswersPing(WId window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display);
    // The answer is sent to the root window for those that select its
    // structure's changes, as window managers do.
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const long stamp = 4242;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = long(window);
    XSendEvent(display, Window(window), False, NoEventMask, &event);
    XFlush(display);
    const bool answered = QTest::qWaitFor([&] {
        while (XPending(display) > 0) {
            XEvent reply;
            XNextEvent(display, &reply);
            if (reply.type == ClientMessage && reply.xclient.window == root &&
                reply.xclient.message_type == protocols && Atom(reply.xclient.data.l[0]) == ping &&
                reply.xclient.data.l[1] == stamp) {
                return true;
            }
        }
        return false;
    });
    XCloseDisplay(display);
    return answered;
}

// Asks the window to close, as a window manager does for its close button.
bool SendDelete(WId window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, Window(window), False, NoEventMask, &event);
    XCloseDisplay(display);
    return true;
}
#endif

QWidget* ProgressBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"CopyProgress" && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

class PaintCount : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

class TestCopyProgress : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;
    const QByteArray picture_ = QByteArray(20000, 'p');

    QStringList leftovers() const {
        QStringList left;
        for (const QString& folder : {QStringLiteral("c"), QStringLiteral("c/windows")}) {
            for (const QString& name : fixture_->entries(folder)) {
                if (name.contains(u".korvane-")) {
                    left << name;
                }
            }
        }
        return left;
    }

    // Runs inside the copy's own event loop, once the copy is held: what the
    // window shows and takes while it waits, then the act.
    void whileHeld(Act act, HeldAt at, int questions, int* boxes, bool* ran) {
        *ran = true;
        Form1* form = window_->form();
        QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape()
                                                : Qt::ArrowCursor,
                 Qt::WaitCursor);
        // The answered question is gone, and a click before the box shows
        // is dropped: no other question comes.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QVERIFY(!qobject_cast<QMessageBox*>(widget) || !widget->isVisible());
        }
        QTest::mouseClick(window_->control("Command3"), Qt::LeftButton);
        QCOMPARE(*boxes, questions);

        // On X, the window manager's ping is answered.
#ifdef KORVANE_HAS_X11
        if (QGuiApplication::platformName() == u"xcb") {
            QVERIFY(AnswersPing(form->winId()));
        }
#endif

        PaintCount count;
        form->installEventFilter(&count);
        form->update();
        QVERIFY(QTest::qWaitFor([&] { return count.paints > 0; }));
        form->removeEventFilter(&count);

        QVERIFY(QTest::qWaitFor([] { return ProgressBox() != nullptr; }));
        QWidget* box = ProgressBox();
        QCOMPARE(box->windowTitle(), QStringLiteral("Korvane"));
        // The keyboard goes to the box.
        QVERIFY(QTest::qWaitForWindowActive(box));
        auto* cancel = box->findChild<QPushButton*>(QStringLiteral("CancelCopy"));
        QVERIFY(cancel);
        const auto* copied = box->findChild<QLabel*>(QStringLiteral("CopiedBytes"));
        QVERIFY(copied);
        const QString bytes = copied->text();
        if (at == HeldAt::Bytes) {
            QVERIFY(cancel->isEnabled());
            QVERIFY2(bytes.endsWith(QStringLiteral(" of 20,000 bytes")), qPrintable(bytes));
        } else {
            QVERIFY(!cancel->isEnabled());
        }
        // With the box shown, a click on the window is still dropped.
        QTest::mouseClick(window_->control("Command4"), Qt::LeftButton);
        QCOMPARE(*boxes, questions);

        switch (act) {
        case Act::Nothing:
            break;
        case Act::CancelButton:
            QTest::mouseClick(cancel, Qt::LeftButton);
            break;
        case Act::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Act::CloseBox:
            box->close();
            break;
        case Act::AltX:
            QTest::keyClick(box, Qt::Key_X, Qt::AltModifier);
            break;
        case Act::CloseWindow:
#ifdef KORVANE_HAS_X11
            // On X, as the window manager closes it.
            if (QGuiApplication::platformName() == u"xcb") {
                QVERIFY(SendDelete(form->winId()));
                break;
            }
#endif
            form->close();
            break;
        }
        auto* ending = box->findChild<QLabel*>(QStringLiteral("Ending"));
        if (act == Act::AltX || act == Act::CloseWindow) {
            QVERIFY(QTest::qWaitFor([&] { return ending->isVisible(); }));
            QCOMPARE(ending->text(), QStringLiteral("Korvane ends once this copy has ended."));
        } else {
            QVERIFY(!ending->isVisible());
        }
        // The box stays until the copy has ended, and Cancel, once pressed
        // or too late, is off.
        QCOMPARE(ProgressBox(), box);
        QCOMPARE(cancel->isEnabled(),
                 at == HeldAt::Bytes &&
                     (act == Act::Nothing || act == Act::AltX || act == Act::CloseWindow));
        QVERIFY(form->isVisible());
    }

  private slots:
    void initTestCase() {
        SKIP_UNLESS_FIXTURE_AVAILABLE();
        testThread = std::this_thread::get_id();
        shim.hold =
            reinterpret_cast<decltype(shim.hold)>(dlsym(RTLD_DEFAULT, "korvane_faults_hold_reads"));
        shim.held =
            reinterpret_cast<decltype(shim.held)>(dlsym(RTLD_DEFAULT, "korvane_faults_held"));
        shim.release =
            reinterpret_cast<decltype(shim.release)>(dlsym(RTLD_DEFAULT, "korvane_faults_release"));
        shim.before =
            reinterpret_cast<decltype(shim.before)>(dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        QVERIFY2(shim.hold && shim.held && shim.release && shim.before,
                 "run this test with the fault shim in LD_PRELOAD");
    }
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), picture_);
        for (const char* screen : {"c/logo.sys", "c/windows/logow.sys", "c/windows/logos.sys"}) {
            fixture_->write(QString::fromLatin1(screen), QByteArray("old ") + screen);
        }
        window_ = std::make_unique<OpenWindow>(*fixture_);
        QVERIFY(window_->active());
        window_->control<QLineEdit>("Text2")->setText(QStringLiteral("c:\\pictures\\sun.bmp"));
        atReplace = replaceOpen = false;
    }
    void cleanup() {
        shim.release();
        shim.before(nullptr, nullptr);
        OpenReplace();
        window_.reset();
    }

    void heldCopy_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<Act>("act");
        QTest::addColumn<HeldAt>("at");
        // Which of the copies are made, in order; the later ones of a
        // backup are never begun once one is called off.
        QTest::addColumn<QList<bool>>("made");
        QTest::addColumn<bool>("ends");
        const QList<bool> one = {true}, none = {false};
        const QList<bool> all = {true, true, true}, first = {true, false, false},
                          nothing = {false, false, false};
        QTest::newRow("install, waited for")
            << "Command4" << Act::Nothing << HeldAt::Bytes << one << false;
        QTest::newRow("install, Cancel")
            << "Command4" << Act::CancelButton << HeldAt::Bytes << none << false;
        QTest::newRow("install, Esc")
            << "Command4" << Act::Escape << HeldAt::Bytes << none << false;
        QTest::newRow("install, box closed")
            << "Command4" << Act::CloseBox << HeldAt::Bytes << none << false;
        QTest::newRow("install, Alt+X") << "Command4" << Act::AltX << HeldAt::Bytes << one << true;
        QTest::newRow("install, window closed")
            << "Command4" << Act::CloseWindow << HeldAt::Bytes << one << true;
        QTest::newRow("install, Esc while replacing")
            << "Command4" << Act::Escape << HeldAt::Replacing << one << false;
        QTest::newRow("install, Cancel while replacing")
            << "Command4" << Act::CancelButton << HeldAt::Replacing << one << false;
        QTest::newRow("backup, waited for")
            << "Command1" << Act::Nothing << HeldAt::Bytes << all << false;
        QTest::newRow("backup, Cancel")
            << "Command1" << Act::CancelButton << HeldAt::Bytes << nothing << false;
        QTest::newRow("backup, Alt+X") << "Command1" << Act::AltX << HeldAt::Bytes << first << true;
        QTest::newRow("restore, window closed")
            << "Command2" << Act::CloseWindow << HeldAt::Bytes << first << true;
        QTest::newRow("restore, Esc while replacing")
            << "Command2" << Act::Escape << HeldAt::Replacing << all << false;
    }
    void heldCopy() {
        QFETCH(QString, button);
        QFETCH(Act, act);
        QFETCH(HeldAt, at);
        QFETCH(QList<bool>, made);
        QFETCH(bool, ends);
        // Each copy's source and destination, and the bytes the source holds.
        QList<std::pair<QString, QString>> copies;
        if (button == u"Command4") {
            copies = {{"c/pictures/sun.bmp", "c/windows/logow.sys"}};
        } else if (button == u"Command1") {
            copies = {{"c/logo.sys", "c/logo.old"},
                      {"c/windows/logow.sys", "c/windows/logow.old"},
                      {"c/windows/logos.sys", "c/windows/logos.old"}};
            for (const auto& [from, to] : copies) {
                fixture_->write(from, QByteArray(20000, 's'));
            }
        } else {
            copies = {{"c/logo.old", "c/logo.sys"},
                      {"c/windows/logow.old", "c/windows/logow.sys"},
                      {"c/windows/logos.old", "c/windows/logos.sys"}};
            for (const auto& [from, to] : copies) {
                fixture_->write(from, QByteArray(20000, 'b'));
            }
        }
        QList<QByteArray> before, sources;
        for (const auto& [from, to] : copies) {
            before << (std::filesystem::exists(fixture_->path(to)) ? fixture_->read(to)
                                                                   : QByteArray());
            sources << fixture_->read(from);
        }

        // Backing up where there are no backups yet asks nothing.
        const int questions = button == u"Command1" ? 0 : 1;
        QSignalSpy ended(window_->form(), &Form1::endRequested);
        BoxAnswerer boxes({"&Yes"});
        int boxCount = 0;
        auto* answered = new QTimer(this);
        bool ran = false;
        // The question is answered, the copy starts and stops at the gate;
        // from then on this runs inside the copy's event loop.
        connect(answered, &QTimer::timeout, this, [&] {
            boxCount = int(boxes.seen.size());
            const bool held = at == HeldAt::Bytes ? shim.held() == 1 : HeldAtReplace();
            if (!held || ran) {
                return;
            }
            answered->stop();
            whileHeld(act, at, questions, &boxCount, &ran);
            shim.release();
            OpenReplace();
        });
        answered->start(5);
        if (at == HeldAt::Bytes) {
            shim.hold();
        } else {
            shim.before("renameat2", WaitBeforeReplacing);
        }
        window_->control<QAbstractButton>(button.toLatin1().constData())->click();
        delete answered;

        QVERIFY2(ran, "the copy was never held");
        QCOMPARE(boxes.titles().size(), questions); // no error, no notice
        QCOMPARE(ProgressBox(), nullptr);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(ended.size(), ends ? 1 : 0);
        QCOMPARE(leftovers(), QStringList());
        for (qsizetype i = 0; i < copies.size(); ++i) {
            const QString& to = copies[i].second;
            const QByteArray now =
                std::filesystem::exists(fixture_->path(to)) ? fixture_->read(to) : QByteArray();
            QCOMPARE(now, made[i] ? sources[i] : before[i]);
        }
    }
};

QTEST_MAIN(TestCopyProgress)
#include "test_copy_progress.moc"
