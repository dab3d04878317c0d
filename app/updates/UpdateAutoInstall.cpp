/*
 * Keeps one install action waiting until the application is out of use, then runs it.
 * installWhenIdle stores the action and tries at once; if it could not run, watch sets up the
 * triggers: an application state change, a window closing and a repeating timer. They all end in
 * attempt, which checks usage first, then isBusy. finish takes the triggers down before the action
 * runs, and a new action that arrives while one waits reuses the triggers already set.
 */
#include "updates/UpdateAutoInstall.h"

#include "deck/Deck.h"
#include "platform/UserIdle.h"

#include <QApplication>

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

UpdateAutoInstall& UpdateAutoInstall::shared() {
    static UpdateAutoInstall* instance = new UpdateAutoInstall;
    return *instance;
}

void UpdateAutoInstall::installWhenIdle(const QString& version, std::function<void()> install) {
    m_pending = std::move(install);
    m_version = version;
    record(QStringLiteral("update-auto-install-waiting"), {{QStringLiteral("version"), version}});
    attempt();
    // attempt empties m_pending when it goes ahead, so a value still here means the action has to
    // wait.
    if (m_pending) watch();
}

void UpdateAutoInstall::attempt() {
    if (!m_pending) return;
    if (personIsUsingApp()) return;
    if (isBusy()) return;
    // The action is moved out and finish called before it runs, because finish destroys what
    // m_pending holds. It also means an action that queues a new installation does not have it
    // wiped afterwards.
    std::function<void()> install = std::move(*m_pending);
    finish();
    record(QStringLiteral("update-auto-installing"), {{QStringLiteral("version"), m_version}});
    install();
}

void UpdateAutoInstall::watch() {
    if (m_watching) return;
    m_watching = true;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_stateWatch =
            connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive) soon();
            });
        app->installEventFilter(this);
    }
    m_timer = m_scheduler->every(retryMs, [this] { attempt(); });
}

void UpdateAutoInstall::finish() {
    m_pending.reset();
    if (!m_watching) return;
    m_watching = false;
    disconnect(m_stateWatch);
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
    m_scheduler->cancel(m_timer);
    m_scheduler->cancel(m_delayed);
    // soon takes a non-zero m_delayed as a try already on its way, so a stale handle here would
    // block later ones.
    m_timer = 0;
    m_delayed = 0;
}

// One try a second after the notice; notices within that second share it.
void UpdateAutoInstall::soon() {
    if (m_delayed) return;
    m_delayed = m_scheduler->after(settleMs, [this] {
        m_delayed = 0;
        attempt();
    });
}

bool UpdateAutoInstall::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // The filter sees the close before the window does, so usage is read after the delay, when
        // the window has gone or has refused to close.
        const bool window = watched->isWindowType() ||
                            (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow());
        if (window) soon();
    }
    return false;
}

bool UpdateAutoInstall::personIsUsing(const Usage& usage) {
    // Unsent input counts even when the application is inactive; an active application with no
    // usable window is not in use.
    if (usage.tracking || usage.unsentInput) return true;
    if (!usage.active) return false;
    return usage.usableWindow;
}

UpdateAutoInstall::Usage UpdateAutoInstall::currentUsage() {
    Usage usage;
    // Without a GUI application the default usage stands, which the rule reads as not in use.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return usage;
    usage.tracking = QGuiApplication::mouseButtons() != Qt::NoButton;
    usage.active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        const Qt::WindowType type = window->type();
        if (type == Qt::Popup) usage.tracking = true; // an open menu
        const bool keyable = (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) &&
                             !window->flags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                             !window->flags().testFlag(Qt::X11BypassWindowManagerHint);
        if (keyable && !(window->windowStates() & Qt::WindowMinimized)) usage.usableWindow = true;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && Deck::holdsUnsentInput(widget)) usage.unsentInput = true;
    usage.idleMs = UserIdle::milliseconds();
    return usage;
}
