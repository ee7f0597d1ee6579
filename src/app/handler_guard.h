#pragma once

#include <functional>

class QWidget;

// Runs one event handler. An error that escapes it is shown in the error
// report over `window`, the handler ends there, and the program goes on.
void RunHandler(QWidget* window, const std::function<void()>& handler);

// Runs one statement under error skipping: a PlatformError abandons the
// statement silently and the caller goes on with its next one.
void SkipOnError(const std::function<void()>& statement);
