#pragma once

#include "platform/HotKeyBackend.h"
#include "records/KeyCombo.h"

#include <QHash>

#include <functional>
#include <optional>

// One global shortcut: registered with the system at once, its action run whenever it is pressed,
// whichever application is in front. Main thread only.
//
// Identifiers come from one process-wide counter and are never reused; the actions of live
// identifiers sit in one process-wide table, read by the one press handler. A press whose
// identifier is gone (released) does nothing.
class HotKey {
public:
    using Action = std::function<void()>;

    // "VNTL", handed to the backend with each identifier.
    static constexpr quint32 signature = 0x564E544C;

    // Registers `combo` with `backend`; isRegistered() tells the outcome. Shift alone with a key
    // that types text (ShortcutRule::typesText) is not handed to the backend: it is refused as
    // HotKeyBackend::typesText. A refusal is written to the system log; the action stays in the
    // table until release().
    // `launch` is what a desktop's shortcut service runs for it (HotKeyBackend::Launch).
    HotKey(const KeyCombo& combo, Action action, HotKeyBackend& backend = HotKeyBackend::system(),
           const HotKeyBackend::Launch& launch = {});
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    quint32 id() const { return m_id; }
    const std::optional<HotKeyBackend::Ref>& hotKeyRef() const { return m_hotKeyRef; }
    bool isRegistered() const { return m_isRegistered; }
    // Why the backend refused it; accepted when it is registered.
    HotKeyBackend::Status status() const { return m_status; }

    // Ends the registration, if any, and removes the action from the table.
    void release();
    // The desktop's shortcut service refused the registration after taking it at once: it is no
    // longer registered, and the refusal is written to the system log. The action stays in the
    // table until release().
    void refusedLater(HotKeyBackend::Status why);

    // Installs the press handler on `backend` unless one is installed already.
    static void installHandlerIfNeeded(HotKeyBackend& backend);
    // The press handler: runs the action of `id` when it has one. Always handled.
    static void handle(HotKeyBackend::HotKeyID id);

    static quint32 nextID() { return s_nextID; }
    // Uses up one identifier without registering anything.
    static quint32 takeID() { return s_nextID++; }
    static bool hasAction(quint32 id) { return s_actions.contains(id); }

private:
    quint32 m_id = 0;
    quint16 m_keyCode = 0;
    std::optional<HotKeyBackend::Ref> m_hotKeyRef;
    bool m_isRegistered = false;
    HotKeyBackend::Status m_status = HotKeyBackend::accepted;
    HotKeyBackend* m_backend = nullptr;

    static inline quint32 s_nextID = 1;
    static inline QHash<quint32, Action> s_actions;
};
