/*
 * Chooses an existing location to select, asks the file manager on the session bus to show it, and
 * opens a folder when that fails. In show(), target() settles the selection first, then the reply
 * to the bus call leads either to done() or to openFolder(), whose own callback reports the
 * result. revealOrSay() instead hands the whole reveal to a Workspace and adds only the message on
 * failure.
 */
#include "deck/FileReveal.h"

#include "deck/DeckQuestion.h"
#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace FileReveal {

QString target(const QString& path) {
    // "/a/gone/" names the folder "gone" as "/a/gone" does: its parent is "/a".
    const QFileInfo info(QDir::cleanPath(path));
    // exists() follows links and is false for a dangling one, yet the link itself can still be
    // selected; hence the second test.
    if (info.exists() || info.isSymLink()) return QDir::cleanPath(info.absoluteFilePath());
    return Workspace::nearestFolder(info.absolutePath());
}

QString nothingShowsIt() {
    return QStringLiteral("No file manager answered, and nothing on this computer opens folders.");
}

DeckQuestion* sayNothingShowsIt(QWidget* from) {
    return sayNothingOpened(from, nothingShowsIt(), QStringLiteral("nothing-shows-it"));
}

DeckQuestion* sayNothingOpened(QWidget* from, const QString& text, const QString& name,
                               const QString& informative, const QString& address) {
    QWidget* window = from ? from->window() : nullptr;
    auto* question = new DeckQuestion(window && window->isVisible() ? window : nullptr, text, informative);
    question->setObjectName(name);
    if (!address.isEmpty()) question->setAddress(address);
    question->addButton(QStringLiteral("OK"), DeckQuestion::Role::reject);
    if (question->parentWidget()) {
        question->open();
    } else {
        question->show();
        question->raise();
        question->activateWindow();
    }
    return question;
}

void revealOrSay(Workspace& workspace, const QString& file, QWidget* from) {
    // The answer may come after the widget is gone. The QPointer is then null, and the question
    // opens in its own window.
    workspace.reveal(file, [from = QPointer<QWidget>(from)](bool shown) {
        if (!shown) sayNothingShowsIt(from);
    });
}

void show(const QString& path, QObject* context, std::function<void(Shown)> done, Workspace* workspace) {
    const QString selected = target(path);
    // Without a file manager on the bus: the folder that holds the location (which, for a location
    // that is gone, is the folder that would be selected).
    const QString folder = selected == QDir::cleanPath(QFileInfo(QDir::cleanPath(path)).absoluteFilePath())
                               ? QFileInfo(selected).absolutePath()
                               : selected;
    Workspace* opener = workspace ? workspace : &Workspace::system();
    // The opener's outcome comes later: the folder may not open after all.
    const auto openFolder = [folder, done, opener, context = QPointer<QObject>(context)] {
        // A null QPointer alone can't tell "no context given" from "context destroyed": done()
        // still runs in the first case and is dropped in the second.
        opener->openFolder(folder, [done, context, hasContext = bool(context)](bool opened) {
            if (done && (!hasContext || context)) done(opened ? Shown::folderOpened : Shown::nothing);
        });
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // No startup notification id: the file manager shows its window at once.
    call << QStringList{QUrl::fromLocalFile(selected).toString()} << QString();
    // The context owns the watcher, so destroying it also cancels the fallback. After 5 seconds
    // without an answer the call finishes with an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000),
                                                context ? context : QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder, done] {
        watcher->deleteLater();
        if (!DesktopWorkspace::fileManagerShowed(watcher->reply())) {
            openFolder();
            return;
        }
        if (done) done(Shown::inFileManager);
    });
}

} // namespace FileReveal
