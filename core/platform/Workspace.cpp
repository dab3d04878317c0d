/*
 * Opens folders, files and links through the desktop, falling back step by step to open(). A
 * reveal asks the file manager over D-Bus; if that fails, the base version calls the virtual
 * openFolder(), which comes back to DesktopWorkspace and goes through xdg-open, or to open() where
 * xdg-open is absent. Web and mail links take those last two steps once isOpenableLink() has let
 * them through. The outcome travels along in `done`, handed from step to step.
 */
#include "platform/Workspace.h"

#include "platform/BusAnswer.h"
#include "platform/ChildProgram.h"
#include "records/Branding.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>


void Workspace::reveal(const QString& file, Revealed done) {
    openFolder(QFileInfo(file).absolutePath(), std::move(done));
}

void Workspace::openFolder(const QString& folder, Revealed done) {
    const bool shown = open(QUrl::fromLocalFile(nearestFolder(folder)));
    if (done) done(shown);
}

QString Workspace::nearestFolder(const QString& path) {
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Climbs one level per turn: for /a/b/gone/x.png with /a/b present and `gone` missing, it
    // tries /a/b/gone and stops at /a/b. The root's parent is the root itself, so the comparison
    // ends the loop even when nothing on the way is a folder.
    while (!QFileInfo(at).isDir()) {
        const QString above = QFileInfo(at).absolutePath();
        if (above == at) break;
        at = above;
    }
    return at;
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

void Workspace::openLink(const QUrl& url, Revealed done) {
    const bool opened = openLink(url);
    if (done) done(opened);
}

bool DesktopWorkspace::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void DesktopWorkspace::reveal(const QString& file, Revealed done) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of addresses and a startup id; the id may be empty but must be there,
    // or the signature does not match.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The qualified call runs the base version; a plain one would come straight back here.
        Workspace::reveal(file, std::move(done));
        return;
    }
    // Asynchronous, so a file manager that is slow to start never holds up the main thread; without
    // one the folder opens instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    // The lambda holds `this`, so the workspace must outlive the pending call.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [this, file, done = std::move(done)](QDBusPendingCallWatcher* w) {
                         // The watcher has no parent and is still inside its own signal, so it is
                         // freed later, from the event loop.
                         w->deleteLater();
                         if (!fileManagerShowed(w->reply()))
                             Workspace::reveal(file, done);
                         else if (done)
                             done(true);
                     });
}

bool DesktopWorkspace::fileManagerShowed(const QDBusMessage& reply) {
    return BusAnswer::readable(reply, QString(), QStringLiteral("the file manager's answer to ShowItems"));
}

void DesktopWorkspace::openFolder(const QString& folder, Revealed done) {
    // Resolved once, so xdg-open and the fallback get the same folder.
    const QString shown = nearestFolder(folder);
    openWithDesktop(QFile::encodeName(shown), std::move(done),
                    [this, shown](Revealed d) { Workspace::openFolder(shown, std::move(d)); });
}

void DesktopWorkspace::openLink(const QUrl& url, Revealed done) {
    // The application's own addresses open inside it; what is refused opens nothing.
    if (!isOpenableLink(url) || url.scheme().compare(Branding::urlScheme(), Qt::CaseInsensitive) == 0)
        return Workspace::openLink(url, std::move(done));
    openWithDesktop(url.toEncoded(), std::move(done), [this, url](Revealed d) { Workspace::openLink(url, std::move(d)); });
}

void DesktopWorkspace::openWithDesktop(const QByteArray& target, Revealed done, std::function<void(Revealed)> without) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Without an application object the queued answer below would have nowhere to run.
    if (opener.isEmpty() || !QCoreApplication::instance()) {
        without(std::move(done));
        return;
    }
    // xdg-open runs some applications until they close: one still running when the patience is over
    // has started what it opens (an answer that came later would come long after the click). The
    // answer comes back to the main thread, while the application lasts.
    const auto answer = [done](bool shown) {
        // Looked up when the answer arrives, since the application may have gone meanwhile; then
        // `done` is dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!done || !app) return;
        QMetaObject::invokeMethod(
            app, [done, shown] { done(shown); }, Qt::QueuedConnection);
    };
    if (!ChildProgram::hear(opener, {target}, m_answerPatienceMs,
                            [answer](ChildProgram::Answer heard) { answer(heard.took()); }))
        answer(false);
}

Workspace& Workspace::system() {
    static DesktopWorkspace workspace;
    return workspace;
}
