/*
 * Keeps one policy for the whole process and turns it into the Qt::Tool flag of the windows.
 * apply() changes the windows that already exist, while an event filter on the application handles
 * those made later. Both read g_policy, so it has to be set before either runs.
 */
#include "model/DockPresence.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace DockPresence {

namespace {

Policy g_policy = Policy::accessory;

// A window without a taskbar entry is a tool window to the window manager.
void follow(QWidget* window) {
    const bool skip = g_policy == Policy::accessory;
    // Changing window flags hides a visible window, so one that already fits is left alone and the
    // others are shown again below.
    if (window->windowFlags().testFlag(Qt::Tool) == skip) return;
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::Tool, skip);
    if (visible) window->show();
}

// Gives every new top-level window the current policy before it is first shown.
class NewWindows : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Polish && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            // Dialogs, popups and tool windows have another window type and keep their flags.
            if (widget->isWindow() && !widget->isVisible() && widget->windowType() == Qt::Window)
                widget->setWindowFlag(Qt::Tool, g_policy == Policy::accessory);
        }
        // The event still has to reach the widget.
        return false;
    }
};

void watchNewWindows() {
    static bool installed = false;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication the flag stays false, so a later call can still install the filter.
    if (installed || !app) return;
    installed = true;
    app->installEventFilter(new NewWindows(app));
}

} // namespace

Policy policy() {
    return g_policy;
}

void setPolicy(Policy policy) {
    g_policy = policy;
    watchNewWindows();
}

void apply(bool show) {
    const Policy wanted = show ? Policy::regular : Policy::accessory;
    if (g_policy == wanted) return;
    g_policy = wanted;
    watchNewWindows();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->windowType() == Qt::Window || window->windowType() == Qt::Tool) follow(window);
    // Comes after the flags are changed, since hiding and showing again can cost a window its
    // place in front.
    for (QWidget* window : windows) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && (type == Qt::Window || type == Qt::Tool || type == Qt::Dialog) &&
            !window->testAttribute(Qt::WA_ShowWithoutActivating)) {
            window->raise();
            window->activateWindow();
            return;
        }
    }
}

} // namespace DockPresence
