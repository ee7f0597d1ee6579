#include "first_paint.h"

#include <QEvent>

#include <unistd.h>

bool FirstPaint::eventFilter(QObject* watched, QEvent* event) {
    const bool result = QObject::eventFilter(watched, event);
    if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
        // After the paint event has been delivered: let it be drawn, then report.
        QMetaObject::invokeMethod(
            this,
            [] {
                const char painted = 'p';
                [[maybe_unused]] ssize_t ignored = ::write(1, &painted, 1);
                ::_exit(0);
            },
            Qt::QueuedConnection);
    }
    return result;
}
