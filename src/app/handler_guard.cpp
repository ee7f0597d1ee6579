#include "handler_guard.h"

#include "message_boxes.h"
#include "platform_error.h"

#include <QString>

#include <cerrno>
#include <exception>

void RunHandler(QWidget* window, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const PlatformError& error) {
        // A copy that the user called off, or ended the program during, has
        // nothing to tell.
        if (error.number() != ECANCELED) {
            ShowErrorReport(window, error);
        }
    } catch (const std::bad_alloc&) {
        ShowErrorReport(window, ENOMEM, QStringLiteral("There is not enough memory to do this."));
    } catch (const std::exception& error) {
        ShowErrorReport(window, 0, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        // Nothing may escape into the event loop, which would end the program.
        ShowErrorReport(window, 0, QStringLiteral("An unexpected error stopped this action."));
    }
}

void SkipOnError(const std::function<void()>& statement) {
    try {
        // Other exceptions pass through to the caller.
        statement();
    } catch (const PlatformError&) {
    }
}
