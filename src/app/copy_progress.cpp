/*
 * Shows how a running copy is getting on and holds back the user's input until it ends. The box
 * polls a CopyWatch on a timer and writes to it only to ask for cancelling. The input filter
 * covers the whole application while it lives, leaves the visible box its own input, and remembers
 * a wish to end made by Alt+X or by closing the window. Neither class waits for the copy: the
 * owner must run an event loop for the timers and read that wish afterwards.
 */
#include "copy_progress.h"

#include "drive.h"
#include "platform_error.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// QLabel guesses the format by default, so a path such as "a<b>c</b>.bmp" could be drawn as
// markup.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CopyProgress::CopyProgress(QWidget* window, const QString& source, const QString& destination,
                           CopyWatch& watch)
    : QDialog(window), watch_(watch) {
    setObjectName(QStringLiteral("CopyProgress"));
    setWindowTitle(QStringLiteral("Korvane"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QStringLiteral("Copying %1").arg(PathForMessage(source)), this));
    layout->addWidget(PlainLabel(QStringLiteral("to %1").arg(PathForMessage(destination)), this));
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setRange(0, 0);
    bar_->setMinimumWidth(320);
    layout->addWidget(bar_);
    bytes_ = PlainLabel(QString(), this);
    bytes_->setObjectName(QStringLiteral("CopiedBytes"));
    layout->addWidget(bytes_);
    ending_ = PlainLabel(QString(), this);
    ending_->setObjectName(QStringLiteral("Ending"));
    ending_->hide();
    layout->addWidget(ending_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("CancelCopy"));
    // As an auto-default button, Cancel would also be pressed by Enter elsewhere in the box.
    cancel_->setAutoDefault(false);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    // The box keeps to the size its contents ask for, so it grows when ending() shows the hidden
    // line.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(cancel_, &QPushButton::clicked, this, &CopyProgress::reject);

    poll_ = new QTimer(this);
    poll_->setInterval(100);
    connect(poll_, &QTimer::timeout, this, &CopyProgress::follow);
    // With `this` as context, the pending call is dropped if the box is destroyed within the
    // delay.
    QTimer::singleShot(DelayMs, this, [this] {
        follow();
        show();
        // The keyboard goes to the box, so that Esc reaches it.
        activateWindow();
        poll_->start();
    });
    follow();
}

void CopyProgress::follow() {
    const CopyWatch::Stage stage = watch_.stage();
    const std::int64_t total = watch_.total();
    const std::int64_t copied = watch_.copied();
    const QLocale locale;
    // Replacing and Cancelled come before the test of total, which may already be known and would
    // show byte counts instead.
    if (stage == CopyWatch::Stage::Replacing) {
        bar_->setRange(0, 0);
        bytes_->setText(QStringLiteral("Replacing the file..."));
    } else if (stage == CopyWatch::Stage::Cancelled) {
        bytes_->setText(QStringLiteral("Cancelling..."));
    } else if (total >= 0) {
        // The bar counts thousandths, so that a file past 2 GiB still fits.
        bar_->setRange(0, 1000);
        // An empty file counts as full, which avoids dividing by zero. Multiplying comes first, in
        // 64 bits: 1 GiB of 4 GiB gives 250, where dividing first would give 0.
        bar_->setValue(total == 0 ? 1000 : int(copied * 1000 / total));
        bytes_->setText(
            QStringLiteral("%1 of %2 bytes")
                .arg(locale.toString(qlonglong(copied)), locale.toString(qlonglong(total))));
    } else {
        bytes_->setText(QStringLiteral("Preparing..."));
    }
    // This state is also the gate that reject() tests.
    cancel_->setEnabled(stage == CopyWatch::Stage::Copying);
}

void CopyProgress::ending() {
    ending_->setText(QStringLiteral("Korvane ends once this copy has ended."));
    ending_->show();
}

void CopyProgress::reject() {
    // Esc and closing the box end up here, as Cancel does; the box stays
    // until the copy has ended, and once the destination is being replaced
    // there is nothing to cancel.
    if (cancel_->isEnabled()) {
        watch_.cancel();
        // Shows the new stage now, not at the next tick up to 100 ms later.
        follow();
    }
}

CopyInputDrop::CopyInputDrop(QWidget* window, CopyProgress* progress)
    : window_(window), progress_(progress) {
    qApp->installEventFilter(this);
}

CopyInputDrop::~CopyInputDrop() {
    qApp->removeEventFilter(this);
}

// One key press can lead here more than once; repeating it changes nothing.
void CopyInputDrop::askEnd() {
    endAsked_ = true;
    progress_->ending();
}

// Returning true drops the event, false delivers it.
bool CopyInputDrop::eventFilter(QObject* target, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Command6's key, wherever the focus is; as Command6's mnemonic it
        // is tried as a shortcut before it is pressed.
        if (key->key() == Qt::Key_X && (key->modifiers() & Qt::AltModifier)) {
            askEnd();
            return true;
        }
        break;
    }
    case QEvent::Close:
        if (target == window_) {
            askEnd();
            // A close event starts out accepted, so filtering it alone would still let the window
            // close.
            event->ignore();
            return true;
        }
        // The box's own close goes through, and QDialog turns it into reject().
        return false;
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        break;
    // Painting, timers and queued calls must pass, or the box would freeze and the owner's loop
    // would not end.
    default:
        return false;
    }
    // Input to the open progress box is its own.
    auto* widget = qobject_cast<QWidget*>(target);
    if (widget && progress_->isVisible() &&
        (widget == progress_ || progress_->isAncestorOf(widget))) {
        return false;
    }
    // The box's window handle gets the input before its widgets do.
    if (auto* window = qobject_cast<QWindow*>(target);
        window && progress_->isVisible() && progress_->windowHandle() == window) {
        return false;
    }
    return true;
}
