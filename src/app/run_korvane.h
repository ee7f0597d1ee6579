#pragma once

#include <functional>

class Form1;
class QApplication;

// Start-up as the program does it: reads the drive map, creates Form1
// hidden, runs its load step, shows it and runs the event loop until the
// program ends. `beforeEventLoop` lets a benchmark watch the window.
int RunKorvane(QApplication& app, const std::function<void(Form1&)>& beforeEventLoop = {});
