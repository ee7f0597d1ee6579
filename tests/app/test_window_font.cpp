#include "command_button.h"
#include "fixture_drive.h"
#include "open_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>

// Form1 under a platform theme that sets large fonts of its own, for the
// application and for each kind of control, as desktop themes do.
class TestWindowFont : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    std::unique_ptr<OpenWindow> window_;

  private slots:
    void initTestCase() {
        QFont themeFont(QStringLiteral("DejaVu Serif"));
        themeFont.setPointSize(16);
        themeFont.setBold(true);
        QApplication::setFont(themeFont);
        themeFont.setItalic(true);
        for (const char* kind : {"QLabel", "QAbstractButton", "QComboBox", "QAbstractItemView",
                                 "QListView", "QLineEdit", "QComboMenuItem"}) {
            QApplication::setFont(themeFont, kind);
        }
        fixture_ = std::make_unique<FixtureDrive>();
        window_ = std::make_unique<OpenWindow>(*fixture_);
        QVERIFY(window_->active());
    }
    void cleanupTestCase() { window_.reset(); }

    void everyControlHasTheOneFixedFont() {
        QList<QWidget*> widgets = window_->form()->findChildren<QWidget*>();
        widgets << window_->form();
        widgets << window_->control<QComboBox>("Drive1")->view(); // its drop-down list
        for (QWidget* widget : widgets) {
            const QFontInfo font(widget->font());
            const QString name = widget->objectName() + u' ' + widget->metaObject()->className();
            QVERIFY2(font.family() == QStringLiteral("DejaVu Sans"), qPrintable(name));
            QVERIFY2(font.pixelSize() == 11, qPrintable(name));
            QVERIFY2(font.weight() == QFont::Normal && !font.italic(), qPrintable(name));
        }
    }

    // The note's lines all show below the preview box, which covers the
    // label's top pixel row.
    void theWholeNoteShows() {
        auto* label = window_->control<QLabel>("Label1");
        const QRect wrapped = label->fontMetrics().boundingRect(
            label->contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
        QVERIFY2(wrapped.bottom() <= label->contentsRect().bottom(),
                 qPrintable(QString::number(wrapped.height())));
        QVERIFY(wrapped.right() <= label->contentsRect().right());
    }

    void everyCaptionFitsItsButton() {
        for (auto* button : window_->form()->findChildren<CommandButton*>()) {
            // The button draws its caption inside a margin of 4 by 2 pixels.
            const QRect area = button->rect().adjusted(4, 2, -4, -2);
            const QRect wrapped = button->fontMetrics().boundingRect(
                area, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, button->text());
            QVERIFY2(area.contains(wrapped), qPrintable(button->objectName()));
        }
    }
};

QTEST_MAIN(TestWindowFont)
#include "test_window_font.moc"
