#include "message_boxes.h"

#include "platform_error.h"
#include "unbroken_paths.h"
#include "window_font.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QMessageBox>
#include <QProxyStyle>
#include <QScreen>

namespace {

const QString kApplicationTitle = QStringLiteral("Korvane");

// Desktops differ in where they put Yes; this box always shows Yes left of No.
class YesFirstStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonLayout) {
            return QDialogButtonBox::WinLayout;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Window managers draw a box's title in a font of their own, often bold and
// larger than the box's, beside an icon and up to three buttons, and cut off
// what does not fit. QMessageBox sizes itself by its text and buttons (and by
// its title in its own small font), which left short questions with titles
// cut to "Are Y...Sure?". A box is made wide enough for its title in a
// generous title-bar font.
int TitleBarWidth(const QString& title) {
    QFont font = WindowFont();
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    constexpr int kIconAndButtons = 4 * 28;
    constexpr int kMargins = 32;
    return QFontMetrics(font).horizontalAdvance(title) + kIconAndButtons + kMargins;
}

// A box in the windows' own font, wide enough for its title, whose text does
// not wrap inside a path. Its text can be selected with the mouse or the
// keyboard, and Ctrl+C copies all of it where nothing is selected: a message
// may hold a command to paste into a shell. What is copied, and what a screen
// reader is given, is the message's own plain text.
class Box : public QMessageBox {
  public:
    Box(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
        QWidget* parent)
        : QMessageBox(icon, title, QString(), buttons, parent), plain_(text) {
        setFont(WindowFont());
        setTextFormat(Qt::RichText);
        setText(KeepPathsWhole(text));
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            label->installEventFilter(this);
            label_ = label;
        }
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) &&
            !label_->hasSelectedText()) {
            CopyMessage();
            return true;
        }
        return QMessageBox::eventFilter(watched, event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            CopyMessage();
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void showEvent(QShowEvent* event) override {
        // Some styles put icons on the standard buttons when they are made; the
        // old system's boxes show their words alone.
        for (QAbstractButton* button : buttons()) {
            button->setIcon(QIcon());
        }
        // QMessageBox sets its size again whenever it lays itself out, from
        // its layout's minimum width; the button row, which spans the box,
        // carries the title's width into that.
        if (auto* buttons = findChild<QDialogButtonBox*>()) {
            const QMargins margins = layout()->contentsMargins();
            const int wanted =
                qMin(TitleBarWidth(windowTitle()), screen()->availableGeometry().width());
            buttons->setMinimumWidth(wanted - margins.left() - margins.right());
        }
        QMessageBox::showEvent(event);
    }

  private:
    void CopyMessage() const { QGuiApplication::clipboard()->setText(plain_); }

    QString plain_;
    QLabel* label_ = nullptr;
};

} // namespace

int AskYesNo(QWidget* parent, const QString& prompt, const QString& title) {
    Box box(QMessageBox::NoIcon, title, prompt, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    YesFirstStyle order;
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttons->setStyle(&order);
    }
    return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
}

void ShowNotice(QWidget* parent, const QString& prompt) {
    Box box(QMessageBox::NoIcon, kApplicationTitle, prompt, QMessageBox::Ok, parent);
    box.exec();
}

void ShowErrorReport(QWidget* parent, int number, const QString& description) {
    Box box(QMessageBox::Critical, kApplicationTitle,
            QStringLiteral("Error %1: %2").arg(QString::number(number), description),
            QMessageBox::Ok, parent);
    box.exec();
}

void ShowErrorReport(QWidget* parent, const PlatformError& error) {
    ShowErrorReport(parent, error.number(), error.description());
}
