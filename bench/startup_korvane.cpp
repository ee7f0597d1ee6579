/*
 * Runs Korvane through RunKorvane, with a FirstPaint event filter installed on its Form1.
 */
#include "first_paint.h"
#include "form1.h"
#include "run_korvane.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return RunKorvane(app,
                      [](Form1& window) { window.installEventFilter(new FirstPaint(&window)); });
}
