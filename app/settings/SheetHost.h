#pragma once

class QWidget;

// Where the settings window's sheets (a confirmation, a chooser) go.
namespace SheetHost {

// The window a sheet goes on: the active window, else `from`'s window while it is visible; nothing
// when there is none or it already shows a sheet.
QWidget* host(const QWidget* from = nullptr);
// Whether a window-modal window is up over `window`.
bool showsSheet(const QWidget* window);

} // namespace SheetHost
