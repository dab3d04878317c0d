#include "platform/Pasteboard.h"

#include "platform/ThreadsAtExit.h"
#include "platform/X11Keys.h"
#include "records/Branding.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#if __has_include(<QtGui/qguiapplication_platform.h>)
#include <QtGui/qguiapplication_platform.h>
#endif
#include <xcb/xcb.h>

namespace {

Pasteboard* installed = nullptr;

// Qt's own connection to the X server, or none when not on X11.
xcb_connection_t* x11Connection() {
#if __has_include(<QtGui/qguiapplication_platform.h>) && QT_CONFIG(xcb)
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
#else
    return nullptr;
#endif
}

// One promised form being made: started on its own thread at the first request; every request
// waits for the same result.
struct Making {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    QByteArray bytes;
};

// Our own copy on the system clipboard: the forms held as bytes, and the promised ones, made when
// somebody asks for them.
class PromisingMimeData : public QMimeData {
public:
    PromisingMimeData(const Pasteboard::Item& held, QList<Pasteboard::Promise> promised)
        : m_held(held), m_promised(std::move(promised)) {
        for (const auto& [type, bytes] : held)
            if (!hasFormat(type)) setData(type, bytes);
    }

    const Pasteboard::Item& held() const { return m_held; }
    const QList<Pasteboard::Promise>& promised() const { return m_promised; }

    QStringList formats() const override {
        QStringList all = QMimeData::formats();
        for (const Pasteboard::Promise& promise : m_promised)
            if (!all.contains(promise.type)) all.append(promise.type);
        return all;
    }
    bool hasFormat(const QString& type) const override {
        if (QMimeData::formats().contains(type)) return true;
        for (const Pasteboard::Promise& promise : m_promised)
            if (promise.type == type) return true;
        return false;
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType metaType) const override {
        if (QMimeData::formats().contains(type)) return QMimeData::retrieveData(type, metaType);
        for (const Pasteboard::Promise& promise : m_promised)
            if (promise.type == type) return made(promise);
        return {};
    }

private:
    QByteArray made(const Pasteboard::Promise& promise) const {
        std::shared_ptr<Making>& making = m_making[promise.type];
        if (!making) {
            making = std::make_shared<Making>();
            const bool started = ThreadsAtExit::start([making, make = promise.make] {
                QByteArray bytes = make();
                std::lock_guard lock(making->lock);
                making->bytes = std::move(bytes);
                making->done = true;
                making->finished.notify_all();
            });
            if (!started) {
                std::lock_guard lock(making->lock);
                making->done = true;
            }
        }
        std::unique_lock lock(making->lock);
        making->finished.wait_for(lock, std::chrono::milliseconds(SystemPasteboard::promiseWaitMs),
                                  [&] { return making->done; });
        return making->done ? making->bytes : QByteArray();
    }

    const Pasteboard::Item m_held;
    const QList<Pasteboard::Promise> m_promised;
    mutable QHash<QString, std::shared_ptr<Making>> m_making;
};

// A promised form made at most once for one copy, whoever asks first: X programs and Wayland
// programs asking for it get the same making, and a copy put back keeps what was made.
Pasteboard::Promise madeOnce(const Pasteboard::Promise& promise) {
    struct Once {
        std::mutex lock;
        std::function<QByteArray()> make;
        QByteArray bytes;
    };
    auto once = std::make_shared<Once>();
    once->make = promise.make;
    return {promise.type, [once] {
                std::lock_guard hold(once->lock);
                if (once->make) once->bytes = std::exchange(once->make, nullptr)();
                return once->bytes;
            }};
}

} // namespace

Pasteboard& Pasteboard::general() {
    if (installed) return *installed;
    // Created on first use on the main thread; it lives as long as the process.
    static SystemPasteboard* system = new SystemPasteboard;
    return *system;
}

void Pasteboard::setGeneral(Pasteboard* board) { installed = board; }

void Pasteboard::whenSettled(qint64, std::function<void(std::optional<QString>)> done) { done(std::nullopt); }

QString Pasteboard::unknownSentence() {
    return QStringLiteral("It is not known whether the clipboard took the copy.");
}

SystemPasteboard::SystemPasteboard() {
    m_owner = selectionOwner();
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || m_writing) return;
        // The compositor's bridge between the Wayland clipboard and XWayland's took the X selection
        // to hand X programs our own copy, served on the Wayland clipboard, or let it go while a
        // Wayland window is active: the contents stay ours.
        const std::uint32_t owner = selectionOwner();
        if (bridgeShows(owner) && m_wayland.holdsNewest()) {
            m_owner = owner;
            m_bridged = true;
            return;
        }
        noteChange();
    });
}

SystemPasteboard::~SystemPasteboard() = default;

QString SystemPasteboard::keptByAnotherSentence() {
    return QStringLiteral("Another program kept the clipboard: the X server did not hand it to ") +
           Branding::productName + QStringLiteral(".");
}

QString SystemPasteboard::noWaySentence() {
    return QStringLiteral("The clipboard was not set: this Wayland desktop takes a copy only from the window in "
                          "use, and it offers no other way in.");
}

std::optional<QString> SystemPasteboard::problem(bool inProcess, XSelection x,
                                                 const WaylandClipboard::Outcome& wayland) {
    using State = WaylandClipboard::Outcome::State;
    if (inProcess) return std::nullopt;
    if (x == XSelection::notOwned) return keptByAnotherSentence();
    if (wayland.state == State::failed) return wayland.why;
    if (x == XSelection::none && wayland.state == State::absent) return noWaySentence();
    return std::nullopt;
}

void SystemPasteboard::whenSettled(qint64 count, std::function<void(std::optional<QString>)> done) {
    const auto found = m_settling.find(count);
    if (found == m_settling.end()) return done(unknownSentence());
    if (found->known) return done(found->problem);
    found->waiting.append(std::move(done));
}

void SystemPasteboard::settle(qint64 count, std::optional<QString> problem) {
    const auto found = m_settling.find(count);
    if (found == m_settling.end() || found->known) return;
    found->known = true;
    found->problem = problem;
    const auto waiting = std::exchange(found->waiting, {});
    for (const auto& done : waiting)
        done(problem);
}

void SystemPasteboard::noteChange() {
    ++m_count;
    m_owner = selectionOwner();
    m_bridged = false;
}

Pasteboard::Contents SystemPasteboard::contents() {
    if (x11Connection()) {
        const std::uint32_t owner = selectionOwner();
        // The compositor's bridge holds the X selection for our own copy on the Wayland clipboard, or
        // let it go while a Wayland window is active: that copy is what the clipboard holds, every
        // form of it, promises still unmade.
        if (m_bridged && bridgeShows(owner) && m_wayland.holdsNewest()) return m_written;
        // Nobody holds the clipboard: nothing to read. Asking Qt for the formats of an empty
        // clipboard would still load every image format plugin it has.
        if (owner == XCB_NONE) return {};
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (const auto* ours = dynamic_cast<const PromisingMimeData*>(data)) {
        Contents kept;
        if (!ours->held().isEmpty()) kept.items.append(ours->held());
        kept.promised = ours->promised();
        return kept;
    }
    return {items(), {}};
}

QList<Pasteboard::Item> SystemPasteboard::items() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    Item item;
    for (const QString& type : data->formats()) {
        // X11 lists its protocol targets (TARGETS, TIMESTAMP, MULTIPLE) among the formats of another
        // program's copy; they are not contents.
        if (!type.contains(QLatin1Char('/'))) continue;
        const QByteArray bytes = data->data(type);
        if (!bytes.isEmpty()) item.append({type, bytes});
    }
    if (item.isEmpty()) return {};
    return {item};
}

bool SystemPasteboard::write(const QList<Item>& items, const QList<Promise>& given) {
    // X holds one item with many types: the items are merged into one (the first bytes of a type win).
    Item merged;
    for (const Item& item : items)
        for (const Entry& entry : item)
            if (std::none_of(merged.begin(), merged.end(), [&](const Entry& e) { return e.first == entry.first; }))
                merged.append(entry);
    QList<Promise> promised;
    for (const Promise& promise : given)
        promised.append(madeOnce(promise));
    m_written = {merged.isEmpty() ? QList<Item>{} : QList<Item>{merged}, promised};

    m_writing = true;
    bool taken = setContents(merged, promised);
    if (!taken) {
        // X refuses a selection owner whose time stamp is older than the current owner's: another
        // program copied after the last event we processed. Take in the pending events, which
        // brings our time up to date, and try once more.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        taken = setContents(merged, promised);
    }
    m_writing = false;
    noteChange();

    // Only the last few writes are asked about.
    const qint64 count = m_count;
    m_settling.removeIf([count](const auto& entry) { return entry.key() <= count - keptOutcomes; });
    m_settling.insert(count, {});
    const QString platform = QGuiApplication::platformName();
    const bool onDisplay = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    const XSelection x = !x11Connection() ? XSelection::none : taken ? XSelection::owned : XSelection::notOwned;
    if (!onDisplay) {
        settle(count, problem(true, x, {}));
        return taken;
    }
    // Without a Wayland display there is nothing to wait for.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        settle(count, problem(false, x, {}));
        return taken;
    }
    // The Wayland clipboard gets every form, the promised ones made when a program asks. While an X
    // window is active the compositor's bridge carries our X copy there itself.
    QList<WaylandClipboard::Form> forms;
    for (const Entry& entry : merged)
        forms.append({entry.first, [bytes = entry.second] { return bytes; }});
    for (const Promise& promise : promised)
        forms.append({promise.type, promise.make});
    const bool carried = x == XSelection::owned && xWindowActive();
    m_wayland.offer(forms, this, [this, count, x](const WaylandClipboard::Outcome& outcome) {
        using State = WaylandClipboard::Outcome::State;
        // A newer write took this one's place before it was offered: only the X server's answer
        // counts for it.
        settle(count, problem(false, x, outcome.state == State::superseded ? WaylandClipboard::Outcome{State::took, {}}
                                                                             : outcome));
    }, carried);
    return taken;
}

bool SystemPasteboard::setContents(const Item& merged, const QList<Promise>& promised) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::uint32_t before = selectionOwner();
    if (merged.isEmpty() && promised.isEmpty()) {
        clipboard->clear(QClipboard::Clipboard);
        return true;
    }
    QMimeData* data = new PromisingMimeData(merged, promised);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    if (!x11Connection()) return true;
    // Under X11 the copy took when our window owns the selection now: a new owner appeared, or the
    // owner is the window that served our earlier copies.
    const std::uint32_t after = selectionOwner();
    if (after == XCB_NONE) return false;
    if (after != before) {
        m_ownWindow = after;
        return true;
    }
    return after == m_ownWindow;
}

void SystemPasteboard::quitting() {
    // Where the Wayland clipboard is served over data-control (KWin), the X selection goes first,
    // while our window still owns it: the compositor's bridge then has no X copy of ours to carry to
    // the Wayland clipboard again once the Wayland side let go. Elsewhere the X selection is left to
    // the end of the process, as a clipboard manager expects.
    if (m_wayland.connected() && x11Connection() && m_ownWindow != XCB_NONE && selectionOwner() == m_ownWindow) {
        m_writing = true;
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        m_writing = false;
    }
    m_wayland.end();
    m_wayland.waitUntilEnded();
}

bool SystemPasteboard::unchangedSince(qint64 count) {
    // Once the bridge holds the X selection for our copy, another program's copy on the Wayland
    // clipboard may reach X programs through the same owner: it shows as our copy's end. The bridge
    // takes the selection and lets it go as X and Wayland windows take turns being active.
    if (count != m_count) return false;
    const std::uint32_t owner = selectionOwner();
    if (m_bridged) return bridgeShows(owner) && m_wayland.holdsNewest();
    return owner == m_owner;
}

bool SystemPasteboard::xWindowActive() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return false;
    // The active window alone goes stale while a Wayland window has the keys: the X focus must be in
    // it too.
    const std::optional<quint32> active = X11Keys::activeWindow(connection);
    return active && *active != XCB_NONE && X11Keys::holdsInputFocus(connection, *active);
}

bool SystemPasteboard::bridgeShows(std::uint32_t owner) {
    return owner == XCB_NONE || ofWindowManager(owner);
}

bool SystemPasteboard::ofWindowManager(std::uint32_t window) {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return false;
    // The window the window manager names on the root, and every window of its connection, share
    // the connection's resource base.
    const xcb_window_t check = X11Keys::windowManagerCheck(connection);
    if (check == XCB_NONE) return false;
    const std::uint32_t mask = xcb_get_setup(connection)->resource_id_mask;
    return (window & ~mask) == (check & ~mask);
}

std::uint32_t SystemPasteboard::selectionOwner() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return 0;
    static xcb_atom_t clipboardAtom = XCB_ATOM_NONE;
    if (clipboardAtom == XCB_ATOM_NONE) {
        const char name[] = "CLIPBOARD";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (!atom) return 0;
        clipboardAtom = atom->atom;
        std::free(atom);
    }
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardAtom), nullptr);
    if (!reply) return 0;
    const std::uint32_t owner = reply->owner;
    std::free(reply);
    return owner;
}
