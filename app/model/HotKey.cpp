#include "model/HotKey.h"

#include "model/ShortcutRule.h"

#include <syslog.h>

HotKey::HotKey(const KeyCombo& combo, Action action, HotKeyBackend& backend, const HotKeyBackend::Launch& launch)
    : m_keyCode(combo.keyCode), m_backend(&backend) {
    installHandlerIfNeeded(backend);
    m_id = s_nextID++;
    s_actions.insert(m_id, std::move(action));
    // Keys that type text stay with the programs they are typed into, whatever the settings hold.
    const HotKeyBackend::Registration registration =
        ShortcutRule::typesText(combo) ? HotKeyBackend::Registration{HotKeyBackend::typesText, std::nullopt}
                                       : backend.registerHotKey(combo, {signature, m_id}, launch);
    m_status = registration.status;
    if (registration.status == HotKeyBackend::accepted && registration.ref) {
        m_hotKeyRef = registration.ref;
        m_isRegistered = true;
        m_status = HotKeyBackend::accepted;
        return;
    }
    if (m_status == HotKeyBackend::accepted) m_status = HotKeyBackend::noService; // accepted without a reference
    syslog(LOG_WARNING, "could not register hotkey (code %u): OSStatus %d", unsigned(combo.keyCode),
           int(registration.status));
}

void HotKey::refusedLater(HotKeyBackend::Status why) {
    m_hotKeyRef.reset();
    m_isRegistered = false;
    m_status = why == HotKeyBackend::accepted ? HotKeyBackend::noService : why;
    syslog(LOG_WARNING, "could not register hotkey (code %u): OSStatus %d", unsigned(m_keyCode), int(m_status));
}

void HotKey::release() {
    if (m_hotKeyRef) m_backend->unregisterHotKey(*m_hotKeyRef);
    m_hotKeyRef.reset();
    s_actions.remove(m_id);
}

void HotKey::installHandlerIfNeeded(HotKeyBackend& backend) {
    if (backend.pressHandlerInstalled()) return;
    backend.installPressHandler(&HotKey::handle);
}

void HotKey::handle(HotKeyBackend::HotKeyID id) {
    // A copy: the action may release its own shortcut (a rebuild of the set) while it runs.
    const Action action = s_actions.value(id.id);
    if (action) action();
}
