#include "message_boxes.h"

#include "platform_error.h"
#include "unbroken_paths.h"
#include "window_font.h"

#include <QDialogButtonBox>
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

// A box in the windows' own font, wide enough for its title, whose text never
// breaks a line inside a path.
class Box : public QMessageBox {
  public:
    Box(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
        QWidget* parent)
        : QMessageBox(icon, title, KeepPathsWhole(text), buttons, parent) {
        setFont(WindowFont());
    }

  protected:
    void showEvent(QShowEvent* event) override {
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
