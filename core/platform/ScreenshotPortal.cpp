/*
 * Has the desktop take a screenshot over D-Bus and turns its asynchronous answer into one Outcome,
 * with a sentence for the person when it failed. take() makes a heap object that owns itself: it
 * subscribes to the request's Response, sends the call, then waits on the event loop for an
 * answer, an error, the portal's exit or a time limit. The first of these to settle the request
 * goes through finish(), which empties m_done, and end() then drops the subscriptions and deletes
 * the object. A request that timed out may live on with m_done empty and m_late set, when a
 * picture file is the one thing still reported.
 */
#include "platform/ScreenshotPortal.h"

#include "platform/BusAnswer.h"
#include "platform/DisplayPlatform.h"
#include "platform/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QRandomGenerator>
#include <QTimer>

namespace {

ScreenshotPortal::Outcome failed(const QString& error) {
    return {ScreenshotPortal::Outcome::Kind::failed, {}, error};
}

// What to try when the desktop portal does not answer.
const QString whenNoAnswer =
    QStringLiteral(" Try again; if it still does not answer, log out and back in, which starts the desktop "
                   "portal afresh.");

// The sentence for a call the bus or the portal refused.
QString callFailure(const QDBusError& error) {
    // Only the first group gets the advice to try again: there nobody answered, whereas in the
    // second something did answer but lacks the screenshot object, interface or method, which a
    // retry would not change.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return QStringLiteral("the desktop portal (xdg-desktop-portal) does not answer, so the screen "
                              "cannot be captured in this Wayland session.") +
               whenNoAnswer;
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
        return QStringLiteral("the desktop portal offers no screenshots, so the screen cannot be "
                              "captured in this Wayland session");
    default:
        return QStringLiteral("the desktop portal refused the screenshot: %1").arg(error.message());
    }
}

// The sentence for an answer of the portal that is not of the types it answers with.
QString unreadable(const QString& why) {
    return QStringLiteral("the desktop portal gave an answer that cannot be read, so the screen cannot be "
                          "captured in this Wayland session (%1)")
        .arg(why);
}

} // namespace

ScreenshotPortal::ScreenshotPortal(const QDBusConnection& bus, Done done)
    : m_bus(bus), m_done(std::move(done)) {}

bool ScreenshotPortal::waylandSession(const QProcessEnvironment& environment) {
    // The lookup reads the environment passed in, not the process's own; an unset variable comes
    // out as an empty byte array, the same as one set to nothing.
    return DisplayPlatform::waylandSession(
        [&environment](const char* name) { return environment.value(QLatin1String(name)).toLocal8Bit(); });
}

namespace {

// What leads in to the command a sentence asks the person to run.
const QString runInATerminal = QStringLiteral("run in a terminal: ");

} // namespace

// The command has to stay at the very end, straight after runInATerminal, because commandIn()
// takes everything behind that lead-in as the command.
QString ScreenshotPortal::refusedSentence() {
    return QStringLiteral(
               "the desktop refused the screenshot: \"Deny\" was chosen when it asked \"Allow Applications to "
               "Take Screenshots?\", and it refuses every screenshot since. To be asked again, ") +
           runInATerminal +
           QStringLiteral("gdbus call --session --dest %1 --object-path %2 --method %1.DeletePermission "
                          "screenshot screenshot ''")
               .arg(permissionStore, permissionStorePath);
}

QString ScreenshotPortal::commandIn(const QString& sentence) {
    // The last occurrence counts, so "..., run in a terminal: gdbus call" yields "gdbus call";
    // without the lead-in the index is -1 and the result is empty.
    const qsizetype at = sentence.lastIndexOf(runInATerminal);
    return at < 0 ? QString() : sentence.mid(at + runInATerminal.size()).trimmed();
}

void ScreenshotPortal::take(const QDBusConnection& bus, bool interactive, Done done, int limitMs, Late late,
                            int lateMs) {
    auto* portal = new ScreenshotPortal(bus, std::move(done));
    if (!bus.isConnected()) {
        // Even this immediate failure goes through the event loop, so `done` does not run before
        // take() has returned to its caller.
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

    // Without a dialog of the person's own nothing else ends a request that is never answered.
    if (!interactive)
        QTimer::singleShot(limitMs, portal, [portal, limitMs, late = std::move(late), lateMs] {
            // Dividing by 1000.0 keeps fractions: 60'000 ms reads as 60 seconds and 1'500 ms as
            // 1.5.
            Outcome outcome = failed(QStringLiteral("the desktop portal did not answer the screenshot request "
                                                    "within %1 seconds.")
                                         .arg(limitMs / 1000.0) +
                                     whenNoAnswer);
            // With m_done already empty the outcome has been delivered and finish() does nothing
            // here; with no `late` callback the request ends at the limit.
            if (!late || !portal->m_done) return portal->finish(outcome);
            // Told of the failure now; the request itself is listened to a while longer.
            outcome.answerMayFollow = true;
            // From here response() takes its late branch, and finish(), finding m_done empty, just
            // ends the request. The subscription to the request object stays as it is.
            portal->m_late = late;
            Done done = std::exchange(portal->m_done, nullptr);
            // Ends the wait silently. If an answer ends the request first, deleting the portal,
            // which is the timer's context, cancels this too.
            QTimer::singleShot(lateMs, portal, [portal] { portal->end(); });
            done(outcome);
        });

    // The mask keeps 31 bits. The random part keeps the request paths of several captures apart.
    const QString token =
        QStringLiteral("vantrel_capture_%1").arg(QRandomGenerator::system()->generate() & 0x7fffffff);
    // Subscribing before the call is sent matters: the Response may be emitted before the method's
    // reply has been handled, and a signal nobody listens to is lost.
    portal->listen(PortalRequest::handle(bus, token));

    QVariantMap options;
    // Must be the same token the path above was built from, or the Response would come from an
    // object that is not listened to.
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
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) return portal->finish(failed(callFailure(QDBusError(reply))));
        if (const std::optional<QString> why = BusAnswer::refusal(reply, QStringLiteral("o")))
            return portal->finish(failed(unreadable(*why)));
        // An older portal names its request object itself.
        const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        // listen() replaces the predicted path, so a single request object is followed at a time.
        if (!handle.isEmpty() && handle != portal->m_handle) portal->listen(handle);
    });
}

void ScreenshotPortal::listen(const QString& handle) {
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"),
                         this, SLOT(response(QDBusMessage)));
    m_handle = handle;
    // Whatever its types: an answer that cannot be read ends the request too.
    m_bus.connect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"), this,
                  SLOT(response(QDBusMessage)));
}

void ScreenshotPortal::response(const QDBusMessage& message) {
    // Taken out of the member first, because end() clears m_late and the callback is still needed
    // after it.
    if (m_late) {
        // A late answer: only a picture file of its is of use, to be cleared up.
        const Late late = std::exchange(m_late, nullptr);
        std::optional<QString> file;
        if (!BusAnswer::refusal(message, PortalRequest::responseTypes)) {
            const PortalRequest::Response answer = PortalRequest::response(message);
            const std::optional<QVariant> uri =
                BusAnswer::inside(answer.results.value(QStringLiteral("uri")), QStringLiteral("s"));
            // A cancelled, failed or unreadable late answer leaves `file` empty and the request
            // ends without a word, since the failure was already reported.
            if (answer.code == 0 && uri) file = PortalRequest::localPath(uri->toString());
        }
        end();
        if (file) late(*file);
        return;
    }
    // The types are checked before the message is unpacked, so PortalRequest::response() is given
    // only arguments of the expected types.
    if (const std::optional<QString> why = BusAnswer::refusal(message, PortalRequest::responseTypes))
        return finish(failed(unreadable(*why)));
    const PortalRequest::Response answer = PortalRequest::response(message);
    switch (answer.code) {
    case 0: {
        const std::optional<QVariant> uri =
            BusAnswer::inside(answer.results.value(QStringLiteral("uri")), QStringLiteral("s"));
        // Success needs both a text "uri" and a local path from it; code 0 without either is
        // reported as a failure.
        const std::optional<QString> file = uri ? PortalRequest::localPath(uri->toString()) : std::nullopt;
        if (!file)
            return finish(failed(QStringLiteral("the desktop portal took the screenshot but gave no "
                                                "picture file")));
        return finish({Outcome::Kind::taken, *file, {}});
    }
    case 1:
        return finish({Outcome::Kind::cancelled, {}, {}});
    default:
        // Also how the desktop answers once the person refused screenshots: the permission store
        // tells the two apart.
        return lookUpRefusal();
    }
}

// m_done stays set during this lookup, so the time limit or the portal's exit can still settle the
// request first; the lookup's own finish() then delivers nothing.
void ScreenshotPortal::lookUpRefusal() {
    QDBusMessage call = QDBusMessage::createMethodCall(permissionStore, permissionStorePath, permissionStore,
                                                       QStringLiteral("Lookup"));
    call << QStringLiteral("screenshot") << QStringLiteral("screenshot");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5'000), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // Lookup answers the table's entries by program, and the data kept with them.
        bool refused = false;
        // A reply that fails this check, such as an error after the 5 seconds, leaves `refused`
        // false, and the general failure sentence is used.
        if (BusAnswer::readable(reply, QStringLiteral("a{sas}v"),
                                QStringLiteral("the permission store's screenshot permissions"))) {
            const auto permissions = qdbus_cast<QMap<QString, QStringList>>(reply.arguments().constFirst());
            // A "no" kept for another program does not count, and a missing entry gives an empty
            // list, hence no refusal.
            refused = permissions.value(QString()).contains(QStringLiteral("no"));
        }
        if (refused) return finish(failed(refusedSentence()));
        finish(failed(QStringLiteral("the desktop could not take the screenshot (the desktop portal answered "
                                     "that it failed)")));
    });
}

void ScreenshotPortal::finish(Outcome outcome) {
    if (!m_done) {
        // The portal ended, or refused, while a late answer was awaited: nothing more will come.
        if (m_late) end();
        return;
    }
    // Emptying m_done before anything else makes delivery happen once, even if the callback leads
    // back here. It runs last, when the request has stopped listening.
    Done done = std::exchange(m_done, nullptr);
    end();
    done(outcome);
}

// Stops everything without reporting. Clearing m_handle lets a second call skip the disconnect,
// and repeated deleteLater() calls are harmless.
void ScreenshotPortal::end() {
    m_late = nullptr;
    if (!m_handle.isEmpty())
        m_bus.disconnect(PortalRequest::service, m_handle, PortalRequest::interface, QStringLiteral("Response"),
                         this, SLOT(response(QDBusMessage)));
    m_handle.clear();
    if (m_watcher) m_watcher->disconnect(this);
    // Deferred because end() is reached from the object's own slots and lambdas, which still have
    // to return; the pending call watchers, its children, go with it.
    deleteLater();
}
