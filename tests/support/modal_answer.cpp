/*
 * Answers modal message boxes from timers, because the code that opens a box is usually stuck in
 * the box's own event loop. Each tick looks at the active modal widget, notes what it shows, then
 * presses a button; a tick that finds no visible message box changes nothing.
 */
#include "modal_answer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace {

bool AnswerIfShown(const QString& press, SeenBox* seen) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
        return false;
    }
    if (seen) {
        seen->title = box->windowTitle();
        QTextDocument read;
        read.setHtml(box->text());
        seen->text = box->textFormat() == Qt::RichText ? read.toPlainText() : box->text();
        // Sorted by screen position, since buttons() does not promise the order in which they are
        // laid out.
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
        });
        for (QAbstractButton* button : buttons) {
            seen->buttons.append(button->text());
        }
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen->icon = box->icon();
        seen->modal = box->isModal();
        seen->parented = box->parentWidget() != nullptr;
    }
    if (press == QStringLiteral("Esc")) {
        QTest::keyClick(box, Qt::Key_Escape);
        return true;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == press) {
            button->click();
            return true;
        }
    }
    // No button has that exact text, ampersand included: the box is closed anyway, so that its
    // event loop does not hold up the test.
    box->reject();
    return true;
}

void Poll(const QString& press, SeenBox* seen, int* count) {
    if (AnswerIfShown(press, seen)) {
        if (count) {
            ++*count;
        }
        return;
    }
    // Tries again until a box comes. The pointers are captured as they are, so `seen` and `count`
    // must live until then.
    QTimer::singleShot(10, qApp, [=] { Poll(press, seen, count); });
}

} // namespace

void AnswerNextBox(const QString& press, SeenBox* seen, int* count) {
    QTimer::singleShot(10, qApp, [=] { Poll(press, seen, count); });
}

BoxAnswerer::BoxAnswerer(QStringList presses) : presses_(std::move(presses)), timer_(new QTimer) {
    QObject::connect(timer_, &QTimer::timeout, [this] {
        SeenBox box;
        // The number of boxes recorded so far is the index of the next press.
        const QString press =
            seen.size() < presses_.size() ? presses_[seen.size()] : QStringLiteral("Esc");
        if (AnswerIfShown(press, &box)) {
            seen.append(box);
        }
    });
    timer_->start(10);
}

QStringList BoxAnswerer::titles() const {
    QStringList result;
    for (const SeenBox& box : seen) {
        result << box.title;
    }
    return result;
}

BoxAnswerer::~BoxAnswerer() {
    // Deleting the timer also drops its connection, whose lambda holds `this`.
    delete timer_;
}
