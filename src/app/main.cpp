#include "korvane_application.h"
#include "no_display.h"
#include "run_korvane.h"

// The program takes nothing from its command line.
int main() {
    ExitUnlessADisplayIsNamed();
    KorvaneApplication app;
    DisplayOpened();
    return RunKorvane(app);
}
