#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The desktop's own folder chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser,
// OpenFile with "directory" on). Everything is asynchronous: the call, then the Response signal of
// the request object the portal made. Main thread only.
//
//   PortalFolderChooser::choose(QDBusConnection::sessionBus(), request, [](auto outcome) {
//       if (outcome.kind == PortalFolderChooser::Outcome::Kind::chosen) use(outcome.folder);
//   });
class PortalFolderChooser : public QObject {
    Q_OBJECT
public:
    struct Request {
        // The window the chooser belongs to, as the portal names it ("x11:<hex id>"); empty: none.
        QString parentWindow;
        QString title;
        QString acceptLabel;
        // Where the chooser is asked to start; nothing: where the desktop starts it. A hint only:
        // GNOME's portal drops it for OpenFile and opens on its "Recent" list.
        std::optional<QString> currentFolder;
    };
    struct Outcome {
        enum class Kind {
            chosen,      // `folder` holds the chosen folder's full path
            cancelled,   // the chooser was up and ended without a folder (Cancel, Escape, closed)
            unavailable, // no portal or no chooser behind it (the call failed, or what it answered
                         // cannot be read): use another one
        };
        Kind kind = Kind::unavailable;
        QString folder;
    };
    using Done = std::function<void(Outcome)>;

    // The portal's service, object and request interface are PortalRequest's.
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.FileChooser");

    // Asks the portal on `bus`; `done` runs once, later, on the main thread (also when the bus is
    // not connected). The chooser is modal to the parent window.
    static void choose(const QDBusConnection& bus, const Request& request, Done done);

    // The portal's name of a top-level X window.
    static QString x11Parent(quint64 windowId);

private Q_SLOTS:
    void response(const QDBusMessage& message);

private:
    PortalFolderChooser(const QDBusConnection& bus, Done done);
    void listen(const QString& handle);
    void finish(Outcome outcome);

    QDBusConnection m_bus;
    Done m_done;
    QString m_handle; // the request object whose Response is listened to
};
