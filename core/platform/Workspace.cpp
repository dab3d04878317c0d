#include "platform/Workspace.h"

#include "records/Branding.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace {

QUrl folderOf(const QString& file) {
    return QUrl::fromLocalFile(QFileInfo(file).absolutePath());
}

} // namespace

void Workspace::reveal(const QString& file, Revealed done) {
    const bool shown = open(folderOf(file));
    if (done) done(shown);
}

bool Workspace::isOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto") || scheme == Branding::urlScheme().toLower();
}

bool Workspace::openLink(const QUrl& url) {
    return isOpenableLink(url) && open(url);
}

bool DesktopWorkspace::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::reveal(const QString& file, Revealed done) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Workspace::reveal(file, std::move(done));
        return;
    }
    // Asynchronous, so a file manager that is slow to start never holds up the main thread; without
    // one the folder opens instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, file, done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (QDBusPendingReply<>(*w).isError())
                             Workspace::reveal(file, done);
                         else if (done)
                             done(true);
                     });
}

Workspace& Workspace::system() {
    static DesktopWorkspace workspace;
    return workspace;
}
