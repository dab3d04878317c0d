#include "platform/PortalFolderChooser.h"

#include "platform/BusAnswer.h"
#include "platform/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QPointer>
#include <QTimer>

namespace {

quint64 g_tokens = 0;

} // namespace

PortalFolderChooser::PortalFolderChooser(const QDBusConnection& bus, Done done)
    : m_bus(bus), m_done(std::move(done)) {}

QString PortalFolderChooser::x11Parent(quint64 windowId) {
    return QStringLiteral("x11:") + QString::number(windowId, 16);
}

void PortalFolderChooser::choose(const QDBusConnection& bus, const Request& request, Done done) {
    auto* chooser = new PortalFolderChooser(bus, std::move(done));
    if (!bus.isConnected()) {
        QTimer::singleShot(0, chooser, [chooser] { chooser->finish({}); });
        return;
    }
    const QString token = QStringLiteral("vantrel_folder_%1").arg(++g_tokens);
    chooser->listen(PortalRequest::handle(bus, token));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("multiple"), false);
    if (!request.acceptLabel.isEmpty()) options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (request.currentFolder) {
        QByteArray folder = QFile::encodeName(*request.currentFolder);
        folder.append('\0'); // a byte string with its terminating NUL, as the portal reads it
        options.insert(QStringLiteral("current_folder"), folder);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path, interface,
                                                       QStringLiteral("OpenFile"));
    call << request.parentWindow << request.title << options;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), chooser);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, chooser, [chooser, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // No portal, or no chooser behind it; or an answer that is none a portal gives.
        if (!BusAnswer::readable(reply, QStringLiteral("o"), QStringLiteral("the desktop portal's answer to OpenFile")))
            return chooser->finish({});
        // An older portal names its request object itself.
        const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != chooser->m_handle) chooser->listen(handle);
    });
}

void PortalFolderChooser::listen(const QString& handle) {
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"), this,
                         SLOT(response(QDBusMessage)));
    m_handle = handle;
    // Whatever its types: an answer that cannot be read ends the request too.
    m_bus.connect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"), this,
                  SLOT(response(QDBusMessage)));
}

void PortalFolderChooser::response(const QDBusMessage& message) {
    // Nothing that can be read came of the chooser: another one asks again.
    const QString what = QStringLiteral("the desktop portal's chosen folder");
    if (!BusAnswer::readable(message, PortalRequest::responseTypes, what)) return finish({});
    const PortalRequest::Response answer = PortalRequest::response(message);
    Outcome outcome;
    switch (answer.code) {
    case 0: {
        const QVariant chosen = answer.results.value(QStringLiteral("uris"));
        const std::optional<QVariant> list = BusAnswer::inside(chosen, QStringLiteral("as"));
        if (!list) {
            BusAnswer::note(what, BusAnswer::wrongValue(chosen, QStringLiteral("as")));
            return finish({});
        }
        const QStringList uris = list->toStringList();
        const std::optional<QString> folder = uris.isEmpty() ? std::nullopt : PortalRequest::localPath(uris.first());
        // A chosen place that is no local folder: the person chose, but nothing here can use it.
        outcome = folder ? Outcome{Outcome::Kind::chosen, *folder} : Outcome{Outcome::Kind::cancelled, {}};
        break;
    }
    default:
        // 1 is the person's cancel; 2 ("ended some other way") is what a chooser closed with Escape
        // or its window's close button answers. Either way a chooser was up and the person left it.
        outcome.kind = Outcome::Kind::cancelled;
        break;
    }
    finish(outcome);
}

void PortalFolderChooser::finish(Outcome outcome) {
    if (!m_done) return;
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"), this,
                         SLOT(response(QDBusMessage)));
    Done done = std::exchange(m_done, nullptr);
    deleteLater();
    done(outcome);
}
