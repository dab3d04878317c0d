/*
 * Picks a window a new modal sheet may sit on and refuses one that is a sheet or carries one, so
 * sheets never stack.
 */
#include "settings/SheetHost.h"

#include <QApplication>
#include <QWidget>

namespace SheetHost {

bool showsSheet(const QWidget* window) {
    if (!window) return false;
    for (const QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
    return false;
}

QWidget* host(const QWidget* from) {
    QWidget* host = QApplication::activeWindow();
    // The fallback counts only while the application has no active window; otherwise `from` is
    // ignored, even when it sits in another window.
    if (!host && from && from->window()->isVisible()) host = from->window();
    if (!host) return nullptr;
    // A sheet that has the keyboard is a sheet already up.
    if (host->parentWidget() && host->windowModality() != Qt::NonModal) return nullptr;
    if (showsSheet(host)) return nullptr;
    return host;
}

} // namespace SheetHost
