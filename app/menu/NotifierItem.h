#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QDBusServiceWatcher;

// The application's item for a StatusNotifierItem host (KDE Plasma's panel, GNOME Shell with an
// AppIndicator extension), on the session bus as "org.kde.StatusNotifierItem-<pid>-1" at
// "/StatusNotifierItem", registered with the host's watcher and again whenever a watcher starts.
// The host's clicks (Activate, SecondaryActivate, ContextMenu) come with the point of the screen
// where they were, and that point is handed on: the pointer's own position is not known to an X
// program while the pointer is over the panel of a Wayland desktop.
class NotifierItem : public QObject {
    Q_OBJECT
public:
    explicit NotifierItem(QObject* parent = nullptr);
    ~NotifierItem() override;

    // What the session bus says of StatusNotifierItem hosts: whether the watcher is on the bus,
    // and whether a host registered with it.
    struct Hosts {
        bool watcher = false;
        bool host = false;
    };
    // Asks without waiting; `answer` is called on `context`'s thread once the bus and the watcher
    // have answered (a watcher that does not answer within a few seconds has no host).
    static void askHosts(QObject* context, std::function<void(Hosts)> answer);
    static constexpr int askTimeoutMs = 3000;

    void setIcon(const QImage& image);
    void setToolTip(const QString& text);

    QImage icon() const { return m_icon; }
    QString toolTip() const { return m_toolTip; }
    QString serviceName() const { return m_service; }

Q_SIGNALS:
    // The host was clicked on the item, at a point of the screen.
    void activated(const QPoint& globalPos);
    // For the bus: the icon or the tool tip changed.
    void NewIcon();
    void NewToolTip();

private:
    void registerWithWatcher();

    QString m_service;
    QImage m_icon;
    QString m_toolTip;
    QDBusServiceWatcher* m_watcher = nullptr;
};
