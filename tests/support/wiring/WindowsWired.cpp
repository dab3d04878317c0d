// Every test program of the application's windows starts as the application does: with the
// shell's wiring of the windows to the model and to one another (the delegate installs it at
// start), so a menu row, a card's chip or the model's requests open the real windows.
#include "shell/WindowWiring.h"

namespace {
const bool wired = (WindowWiring::install(), true);
}
