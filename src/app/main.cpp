#include "korvane_application.h"
#include "run_korvane.h"

// The program takes nothing from its command line.
int main() {
    KorvaneApplication app;
    return RunKorvane(app);
}
