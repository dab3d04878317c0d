#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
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
        // A request that ran out of time is still listened to for `lateLimitMs`: the portal may
        // yet write its file, and `late` (when given) is told of it.
        bool answerMayFollow = false;
    };
    using Done = std::function<void(Outcome)>;
    // A picture file the portal named after the request had already failed for want of time.
    using Late = std::function<void(const QString& file)>;

    static inline const QString interface = QStringLiteral("org.freedesktop.portal.Screenshot");
    // Where the portal keeps the person's answer to its question "Allow Applications to Take
    // Screenshots?" (table and entry of the permission store; "" is a program outside a sandbox).
    static inline const QString permissionStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
    static inline const QString permissionStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");

    // How long a request without a dialog of the person's own may wait for its answer: the
    // desktop's question about the permission, on first use, is answered well within it.
    static constexpr int unansweredLimitMs = 60'000;
    // How long after that limit a late answer is still taken in, so that its file can be cleared up.
    static constexpr int lateLimitMs = 60'000;

    // Asks the portal on `bus`; `done` runs once, later, on this thread's event loop (also when the
    // bus is not connected). A request that is not interactive fails after `limitMs` without an
    // answer; an interactive one waits for the person as long as the dialog is up.
    // With `late`, a request that ran out of time keeps listening for `lateMs` more: a picture file
    // named in that time goes to `late`; the request ends then, or at the answer.
    static void take(const QDBusConnection& bus, bool interactive, Done done, int limitMs = unansweredLimitMs,
                     Late late = {}, int lateMs = lateLimitMs);

    // The sentence for a screenshot the desktop refuses because the person once answered "Deny".
    static QString refusedSentence();
    // The command such a sentence asks the person to run in a terminal; empty when it asks none.
    static QString commandIn(const QString& sentence);

    // True in a Wayland session of `environment` (DisplayPlatform::waylandSession()).
    static bool waylandSession(const QProcessEnvironment& environment);

private Q_SLOTS:
    void response(const QDBusMessage& message);

private:
    ScreenshotPortal(const QDBusConnection& bus, Done done);
    void listen(const QString& handle);
    void lookUpRefusal();
    void finish(Outcome outcome);
    void end();

    QDBusConnection m_bus;
    Done m_done;
    Late m_late; // set while a request that ran out of time still waits for its answer
    QString m_handle; // the request object whose Response is listened to
    QDBusServiceWatcher* m_watcher = nullptr;
};
