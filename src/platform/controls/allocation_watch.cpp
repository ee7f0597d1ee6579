/*
 * Detects a refused picture by filtering Qt's log while an instance lives: the constructor
 * installs Watch, the destructor restores the earlier handler.
 */
#include "allocation_watch.h"

#include <QString>

#include <atomic>
#include <cstring>

namespace {

// Qt takes a plain function as handler, so its state is global, and atomic because any thread may
// log.
std::atomic<QtMessageHandler> previousHandler{nullptr};
std::atomic<bool> refusal{false};

void Watch(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::strcmp(context.category, "qt.gui.imageio") == 0 &&
        message.contains(QLatin1String("allocation limit"))) {
        // The matching warning is recorded and not passed on.
        refusal = true;
        return;
    }
    if (const QtMessageHandler previous = previousHandler.load()) {
        previous(type, context, message);
    }
}

} // namespace

AllocationWatch::AllocationWatch() {
    refusal = false;
    previous_ = qInstallMessageHandler(Watch);
    previousHandler = previous_;
}

AllocationWatch::~AllocationWatch() {
    qInstallMessageHandler(previous_);
}

bool AllocationWatch::refused() const {
    return refusal;
}
