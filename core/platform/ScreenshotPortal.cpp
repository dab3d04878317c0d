#include "platform/ScreenshotPortal.h"

#include "platform/DisplayPlatform.h"
#include "platform/PortalRequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <QTimer>

namespace {

ScreenshotPortal::Outcome failed(const QString& error) {
    return {ScreenshotPortal::Outcome::Kind::failed, {}, error};
}

// The sentence for a call the bus or the portal refused.
QString callFailure(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("the desktop portal (xdg-desktop-portal) does not answer, so the screen "
                              "cannot be captured in this Wayland session");
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return QStringLiteral("the desktop portal offers no screenshots, so the screen cannot be "
                              "captured in this Wayland session");
    default:
        return QStringLiteral("the desktop portal refused the screenshot: %1").arg(error.message());
    }
}

} // namespace

ScreenshotPortal::ScreenshotPortal(const QDBusConnection& bus, Done done)
    : m_bus(bus), m_done(std::move(done)) {}

bool ScreenshotPortal::waylandSession(const QProcessEnvironment& environment) {
    return DisplayPlatform::waylandSession(
        [&environment](const char* name) { return environment.value(QLatin1String(name)).toLocal8Bit(); });
}

void ScreenshotPortal::take(const QDBusConnection& bus, bool interactive, Done done) {
    auto* portal = new ScreenshotPortal(bus, std::move(done));
    if (!bus.isConnected()) {
        QTimer::singleShot(0, portal, [portal] {
            portal->finish(failed(QStringLiteral(
                "no session bus to reach the desktop portal, so the screen cannot be captured in "
                "this Wayland session")));
        });
        return;
    }
    // The portal ending before it answered ends the wait.
    portal->m_watcher = new QDBusServiceWatcher(PortalRequest::service, bus,
                                                QDBusServiceWatcher::WatchForUnregistration, portal);
    QObject::connect(portal->m_watcher, &QDBusServiceWatcher::serviceUnregistered, portal, [portal] {
        portal->finish(failed(QStringLiteral("the desktop portal ended before it took the screenshot")));
    });

    const QString token =
        QStringLiteral("vantrel_capture_%1").arg(QRandomGenerator::system()->generate() & 0x7fffffff);
    portal->listen(PortalRequest::handle(bus, token));

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path, interface,
                                                       QStringLiteral("Screenshot"));
    call << QString() << options;
    // The call itself answers at once with the request object; the picture comes with its Response.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 120'000), portal);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, portal, [portal, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) return portal->finish(failed(callFailure(reply.error())));
        // An older portal names its request object itself.
        const QString handle = reply.value().path();
        if (!handle.isEmpty() && handle != portal->m_handle) portal->listen(handle);
    });
}

void ScreenshotPortal::listen(const QString& handle) {
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"),
                         this, SLOT(response(uint, QVariantMap)));
    m_handle = handle;
    m_bus.connect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"), this,
                  SLOT(response(uint, QVariantMap)));
}

void ScreenshotPortal::response(uint code, const QVariantMap& results) {
    switch (code) {
    case 0: {
        const std::optional<QString> file =
            PortalRequest::localPath(results.value(QStringLiteral("uri")).toString());
        if (!file)
            return finish(failed(QStringLiteral("the desktop portal took the screenshot but gave no "
                                                "picture file")));
        return finish({Outcome::Kind::taken, *file, {}});
    }
    case 1:
        return finish({Outcome::Kind::cancelled, {}, {}});
    default:
        return finish(failed(QStringLiteral("the desktop could not take the screenshot (the desktop "
                                            "portal answered that it failed)")));
    }
}

void ScreenshotPortal::finish(Outcome outcome) {
    if (!m_done) return;
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"),
                         this, SLOT(response(uint, QVariantMap)));
    if (m_watcher) m_watcher->disconnect(this);
    Done done = std::exchange(m_done, nullptr);
    deleteLater();
    done(outcome);
}
