/*
 * Registers key combinations with the session's backend and passes their presses to one handler;
 * the X11 backend does it with key grabs on the root window. Setup waits for the first use after
 * the application object exists, then caches the connection, the root window and the Num Lock
 * mask. Two tables must change together: one maps a registration to its grab, the other a grab to
 * its registration. The event filter looks a press up in the second, then the first, and hands the
 * stored id to the handler. A set of held key codes keeps auto-repeat from running a shortcut
 * again.
 */
#include "platform/HotKeyBackend.h"

#include "platform/DesktopHotKeys.h"
#include "platform/DisplayPlatform.h"
#include "platform/X11Keys.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <utility>

namespace {

constexpr quint32 xkNumLock = 0xff7f;

} // namespace

// The probe is a real registration with an empty id, so the answer holds only for this moment:
// another program may take the combination right after. A refused probe carries no ref and leaves
// nothing to undo.
HotKeyBackend::Status HotKeyBackend::available(const KeyCombo& combo) {
    const Registration probe = registerHotKey(combo, {});
    if (probe.ref) unregisterHotKey(*probe.ref);
    return probe.status;
}

// Answers before it returns, with an empty holder, because available() yields a status but no
// name.
void HotKeyBackend::ask(const KeyCombo& combo, Answer answer) {
    const Status why = available(combo);
    if (answer) answer(why, QString());
}

void HotKeyBackend::refusedLater(Ref ref, Status why) {
    // A copy: a listener may add or remove listeners while it runs.
    const QList<Listener> listeners = m_listeners.values();
    for (const Listener& listener : listeners)
        if (listener.refused) listener.refused(ref, why);
}

void HotKeyBackend::serviceChanged() {
    const QList<Listener> listeners = m_listeners.values();
    for (const Listener& listener : listeners)
        if (listener.changed) listener.changed();
}

void HotKeyBackend::serviceAnswered() {
    const QList<Listener> listeners = m_listeners.values();
    for (const Listener& listener : listeners)
        if (listener.answered) listener.answered();
}

void HotKeyBackend::takenLater(Ref ref) {
    const QList<Listener> listeners = m_listeners.values();
    for (const Listener& listener : listeners)
        if (listener.taken) listener.taken(ref);
}

void HotKeyBackend::reboundLater(Ref ref, const DesktopKeys& given) {
    const QList<Listener> listeners = m_listeners.values();
    for (const Listener& listener : listeners)
        if (listener.rebound) listener.rebound(ref, given);
}

HotKeyBackend& HotKeyBackend::system() {
    // Lives as long as the process.
    static HotKeyBackend* backend = [] () -> HotKeyBackend* {
        // The session's desktop service comes first; a null result falls through to the X11
        // backend. The choice is made once, on the first call, and the object is never deleted, so
        // its destructor does not run at exit.
        if (HotKeyBackend* desktop = DesktopHotKeys::forSession()) return desktop;
        return new X11HotKeyBackend;
    }();
    return *backend;
}

X11HotKeyBackend::X11HotKeyBackend() = default;

bool X11HotKeyBackend::connectOnce() {
    if (m_looked) return m_connection != nullptr;
    if (!QCoreApplication::instance()) return false; // too early: look again once the application exists
    // Set before the lookup, so a failed one is remembered too: later calls return false without
    // trying again, and the event filter is installed at most once.
    m_looked = true;
    xcb_connection_t* connection = X11Keys::connection();
    if (!connection) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Without a screen there is no root to grab on. m_connection is still null here, which the
    // other methods read as no display.
    if (!screens.rem) return false;
    m_connection = connection;
    m_root = screens.data->root;
    // A held key then repeats as further presses alone, never as release-press pairs, which a quick
    // release and press of the same key (one time stamp for both) cannot be told apart from.
    m_detectableRepeat = false;
    // XKB has to be negotiated on the connection before any other XKB request is made. Replies
    // from xcb are owned by the caller, hence the std::free calls.
    if (xcb_xkb_use_extension_reply_t* use =
            xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr)) {
        if (use->supported) {
            const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            // The flag is passed both as the mask of bits to change and as their new value, so the
            // other per-client flags stay as they were. The reply tells what is in force; without
            // a reply, the time stamp check in nativeEventFilter() does the work.
            xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
                connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
                nullptr);
            m_detectableRepeat = flags && (flags->value & flag);
            std::free(flags);
        }
        std::free(use);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    return true;
}

bool X11HotKeyBackend::hasDisplay() {
    return connectOnce();
}

bool X11HotKeyBackend::onlyXWindows() {
    return DisplayPlatform::waylandSession() && hasDisplay();
}

X11HotKeyBackend::~X11HotKeyBackend() {
    if (!m_connection) return;
    for (const Held& held : std::as_const(m_held))
        ungrab(held.grab);
    // xcb buffers requests, so the ungrabs above may not have left yet.
    xcb_flush(m_connection);
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Finds which of the eight modifier bits Num Lock sits on. The result is kept, so that a later
// ungrab names exactly the masks that the grab used.
quint16 X11HotKeyBackend::numLockMask() {
    if (m_numLock) return *m_numLock;
    quint16 mask = XCB_MOD_MASK_2; // where nearly every keyboard mapping puts it
    const quint8 numLock = X11Keys::keycode(m_connection, xkNumLock);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr);
    if (reply && numLock) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // The reply is a table of eight rows, one per modifier, with perModifier key codes each.
        // Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (codes[modifier * perModifier + i] == numLock) mask = quint16(1u << modifier);
    }
    std::free(reply);
    m_numLock = mask;
    return mask;
}

// With Num Lock on Mod2 these are 0, 2, 16 and 18, so a combination with Control (4) is grabbed as
// 4, 6, 20 and 22.
QList<quint16> X11HotKeyBackend::lockVariants() const {
    const quint16 numLock = m_numLock.value_or(XCB_MOD_MASK_2);
    return {0, XCB_MOD_MASK_LOCK, numLock, quint16(XCB_MOD_MASK_LOCK | numLock)};
}

void X11HotKeyBackend::ungrab(const Grab& grab) {
    for (quint16 lock : lockVariants())
        xcb_ungrab_key(m_connection, grab.keycode, m_root, quint16(grab.modifiers | lock));
}

HotKeyBackend::Registration X11HotKeyBackend::registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch&) {
    if (!connectOnce()) return {noDisplay, std::nullopt};
    const std::optional<quint32> sym = X11Keys::keySym(combo.keyCode);
    const quint8 keycode = sym ? X11Keys::keycode(m_connection, *sym) : 0;
    if (!keycode) return {keyNotOnKeyboard, std::nullopt};
    // Called for its side effect: lockVariants() is const and reads only the cached mask, so the
    // cache must be filled before the first grab.
    numLockMask();
    const Grab grab{keycode, X11Keys::modifiers(combo.modifiers)};
    if (m_grabs.contains(grab)) return {heldHere, std::nullopt};

    // All four requests go out before any answer is awaited, which saves waiting for the server
    // after each one.
    QList<xcb_void_cookie_t> cookies;
    for (quint16 lock : lockVariants())
        cookies.append(xcb_grab_key_checked(m_connection, 1, m_root, quint16(grab.modifiers | lock), keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    // Every cookie is checked even after a refusal, since xcb keeps the error of a checked request
    // until someone collects it.
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    if (refused) {
        // Ungrabbing touches only this client's grabs, so the other program's stay as they are.
        ungrab(grab);
        xcb_flush(m_connection);
        return {heldElsewhere, std::nullopt};
    }
    // Refs count up from 1 and are not reused, so ending an old registration twice cannot hit a
    // newer one.
    const Ref ref = m_nextRef++;
    m_held.insert(ref, Held{grab, id});
    m_grabs.insert(grab, ref);
    return {accepted, ref};
}

void X11HotKeyBackend::unregisterHotKey(Ref ref) {
    const auto it = m_held.constFind(ref);
    if (it == m_held.constEnd()) return;
    // Copied because erasing the entry invalidates the iterator.
    const Grab grab = it->grab;
    m_held.erase(it);
    if (m_grabs.value(grab) != ref) return;
    m_grabs.remove(grab);
    // A key still down must not stay marked as held, or the first press after a new registration
    // of it would pass for a repeat.
    m_down.remove(grab.keycode);
    ungrab(grab);
    xcb_flush(m_connection);
}

bool X11HotKeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events made with SendEvent; the other seven hold the type.
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release events share one layout in xcb, so this cast serves both.
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // While a window of this application has the keyboard, X reports a grabbed key to that window
    // (the grabs pass owner_events) rather than to the root: it is a press of the shortcut all the
    // same, and so is its release.
    if (key->root != m_root) return false;
    const Grab grab{key->detail, quint16(key->state & X11Keys::modifierMask)};

    if (type == XCB_KEY_RELEASE) {
        m_lastRelease = Release{key->detail, key->time};
        // Matched by key code alone, since the modifiers may be let go before the key. True keeps
        // the release from Qt, and only when its press was taken here.
        return m_down.remove(key->detail);
    }
    // Any press uses up the remembered release, even one that is no shortcut, so only a directly
    // following press can form a pair.
    const std::optional<Release> lastRelease = std::exchange(m_lastRelease, std::nullopt);
    const auto it = m_grabs.constFind(grab);
    if (it == m_grabs.constEnd()) return false;
    // Without detectable repeat, a held key sends a release at time 500 and a press at time 500:
    // the release clears m_down, but the equal times still mark the press as a repeat. A press at
    // 620 would run the shortcut.
    const bool repeat = m_down.contains(key->detail) ||
                        (!m_detectableRepeat && lastRelease && lastRelease->keycode == key->detail &&
                         lastRelease->time == key->time);
    m_down.insert(key->detail);
    if (repeat) return true;
    const auto held = m_held.constFind(*it);
    // The id is passed by value and no iterator is used afterwards, so the handler may itself
    // register or unregister keys.
    if (held != m_held.constEnd()) pressed(held->id);
    return true;
}
