#pragma once

#include <QString>

class DeckQuestion;

// Hands the windows to the model and to one another: the answers to the model's window requests
// (the settings window, the tour, the problem report, the About page's updates card, addresses of
// the application's own scheme), the kit's handler for those addresses, and the floating card as
// the shared card of a widget application. The delegate installs it when the application starts;
// installing again changes nothing.
namespace WindowWiring {
void install();

// The "Capture Failed" window for `failure`, not shown yet: its words selectable, and a Copy
// Command button where they ask the person to run a command. It deletes itself when it closes.
DeckQuestion* captureFailedNotice(const QString& failure);
}
