// Korvane's own window, as the program runs it, with the probe's commands
// on standard input where KORVANE_BENCH_PROBE=1; otherwise it writes one
// byte once first painted and ends.

#include "directory_list.h"
#include "first_paint.h"
#include "form1.h"
#include "korvane_application.h"
#include "run_korvane.h"
#include "window_probe.h"

int main() {
    KorvaneApplication app;
    return RunKorvane(app, [](Form1& window) {
        if (qgetenv("KORVANE_BENCH_PROBE") == "1") {
            auto* dir1 = window.findChild<DirectoryList*>(QStringLiteral("Dir1"));
            new WindowProbe(&window, [dir1](const QString& path) { dir1->setPath(path); });
        } else {
            window.installEventFilter(new FirstPaint(&window));
        }
    });
}
