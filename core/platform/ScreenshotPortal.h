#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QVariantMap>

#include <functional>

class QDBusServiceWatcher;

// A screenshot taken by the desktop itself through the XDG desktop portal
// (org.freedesktop.portal.Screenshot, Screenshot with a handle token): the answer comes as the
// Response signal of the request object the portal made. Interactive, the desktop's own dialog lets
// the person choose an area or a window (and cancel); otherwise the portal takes the whole screen.
// The picture is a file the portal wrote, named by a file address in the answer.
//
// The capture program uses it in a Wayland session, where an X client cannot read the screen.
class ScreenshotPortal : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        enum class Kind {
            taken,     // `file` holds the picture's path
            cancelled, // the person closed the desktop's dialog
            failed,    // `error` says why, in one sentence
        };
        Kind kind = Kind::failed;
        QString file;
        QString error;
    };
    using Done = std::function<void(Outcome)>;

    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Screenshot");

    // Asks the portal on `bus`; `done` runs once, later, on this thread's event loop (also when the
    // bus is not connected).
    static void take(const QDBusConnection& bus, bool interactive, Done done);

    // True in a Wayland session of `environment` (DisplayPlatform::waylandSession()).
    static bool waylandSession(const QProcessEnvironment& environment);

private Q_SLOTS:
    void response(uint code, const QVariantMap& results);

private:
    ScreenshotPortal(const QDBusConnection& bus, Done done);
    void listen(const QString& handle);
    void finish(Outcome outcome);

    QDBusConnection m_bus;
    Done m_done;
    QString m_handle; // the request object whose Response is listened to
    QDBusServiceWatcher* m_watcher = nullptr;
};
