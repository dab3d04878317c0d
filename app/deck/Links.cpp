/*
 * Decides what becomes of a link clicked in a text. follow() passes the address through allowed(),
 * offers it to the handler registered for the clicked widget's window, then to the one handler for
 * the application's own scheme, and last to the desktop through openOrSay(). Both registries are
 * function-local statics, shared by the whole process. The result of a desktop opening arrives in
 * a callback, which speaks up only on failure.
 */
#include "deck/Links.h"

#include "deck/FileReveal.h"

#include "platform/Workspace.h"
#include "records/Branding.h"

#include <QPointer>
#include <QWidget>

#include <map>

namespace Links {

namespace {

// The key can outlive its window; the QPointer stored beside the handler turns null and shows it.
std::map<const QWidget*, std::pair<QPointer<QWidget>, Handler>>& handlers() {
    static std::map<const QWidget*, std::pair<QPointer<QWidget>, Handler>> all;
    return all;
}

std::function<void(const QUrl&)>& ownSchemeHandler() {
    static std::function<void(const QUrl&)> handler;
    return handler;
}

bool ownScheme(const QUrl& address) {
    return address.scheme().compare(Branding::urlScheme(), Qt::CaseInsensitive) == 0;
}

} // namespace

// Web addresses need a host and mail addresses a path, so a bare "mailto:" is refused.
bool allowed(const QUrl& address) {
    if (!address.isValid() || address.isRelative()) return false;
    const QString scheme = address.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !address.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !address.path().isEmpty();
    return ownScheme(address);
}

void setOwnSchemeHandler(std::function<void(const QUrl&)> open) { ownSchemeHandler() = std::move(open); }

void setHandler(QWidget* window, Handler handler) {
    auto& all = handlers();
    // Forget windows that are gone.
    for (auto it = all.begin(); it != all.end();)
        it = it->second.first ? std::next(it) : all.erase(it);
    if (!window) return;
    if (handler)
        all[window] = {QPointer<QWidget>(window), std::move(handler)};
    else
        all.erase(window);
}

bool follow(const QUrl& address, QWidget* from) {
    if (!allowed(address)) return false;
    if (from) {
        auto& all = handlers();
        const auto it = all.find(from->window());
        // The QPointer is tested because a new window may be allocated at a dead one's address and
        // match its key. A handler that answers false lets the address go on to the steps below.
        if (it != all.end() && it->second.first && it->second.second(address)) return true;
    }
    if (ownScheme(address)) {
        if (!ownSchemeHandler()) return false;
        ownSchemeHandler()(address);
        return true;
    }
    openOrSay(Workspace::system(), address, from);
    return true;
}

namespace {

bool mailAddress(const QUrl& address) {
    return address.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString nothingOpens(const QUrl& address) {
    return mailAddress(address) ? QStringLiteral("Nothing on this computer writes mail")
                                : QStringLiteral("No web browser answered");
}

QString insteadOfOpening(const QUrl& address) {
    return mailAddress(address) ? QStringLiteral("A new mail could not be started. Write to this address from "
                                                 "the mail program you use:")
                                : QStringLiteral("The address could not be opened. Open it in a web browser:");
}

QString shownAddress(const QUrl& address) {
    return mailAddress(address) ? address.path() : address.toDisplayString();
}

void openOrSay(Workspace& workspace, const QUrl& address, QWidget* from) {
    if (!allowed(address) || ownScheme(address)) return;
    // The clicked widget may be gone when the answer comes, hence the QPointer.
    workspace.openLink(address, [address, from = QPointer<QWidget>(from)](bool opened) {
        if (!opened)
            FileReveal::sayNothingOpened(from, nothingOpens(address), QStringLiteral("nothing-opens-it"),
                                         insteadOfOpening(address), shownAddress(address));
    });
}

} // namespace Links
