#include "message_boxes.h"

#include "platform_error.h"
#include "window_font.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>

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

// A box in the windows' own font.
class Box : public QMessageBox {
  public:
    Box(Icon icon, const QString& title, const QString& text, StandardButtons buttons,
        QWidget* parent)
        : QMessageBox(icon, title, text, buttons, parent) {
        setFont(WindowFont());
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
    return box.exec() == QMessageBox::Yes ? 6 : 7;
}

void ShowNotice(QWidget* parent, const QString& prompt) {
    Box box(QMessageBox::NoIcon, kApplicationTitle, prompt, QMessageBox::Ok, parent);
    box.exec();
}

void ShowErrorReport(QWidget* parent, int number, const QString& description) {
    Box box(QMessageBox::Critical, kApplicationTitle,
            QStringLiteral("Error %1: %2").arg(number).arg(description), QMessageBox::Ok, parent);
    box.exec();
}

void ShowErrorReport(QWidget* parent, const PlatformError& error) {
    ShowErrorReport(parent, error.number(), error.description());
}
