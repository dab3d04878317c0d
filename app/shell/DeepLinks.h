#pragma once

#include <QUrl>

// Opens an address of the application's own scheme: the settings window at a pane, the welcome
// tour at a step, the Shot Log pane, or the settings window at its current pane. Main thread.
namespace DeepLinks {
void open(const QUrl& address);
}
