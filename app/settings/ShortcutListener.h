#pragma once

#include "model/ShortcutRule.h"
#include "platform/Clock.h"
#include "platform/HotKeyBackend.h"
#include "records/AppSettings.h"
#include "records/KeyCombo.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppModel;

// The shortcut recorder: while listening, each key press is checked and either accepted (handed to
// the commit callback, once) or refused with a sentence in key-sentence markup. Without Ctrl, Alt,
// Super or Shift, Tab passes, Backspace and Delete clear and Escape cancels; every other key is
// decided by ShortcutRule (a key without a modifier; Shift alone with a key that types or edits
// text, Shift+Escape too; a combination the desktop holds for its screenshots; one of Vantrel's own shortcuts; one that another program or the desktop's
// shortcut service holds, HotKeys::ask or HotKeys::whyTaken). While it listens, the application's
// own global shortcuts are suspended, so that their keys reach the recorder (and are refused as
// Vantrel's own) instead of running. Keys the desktop runs a shortcut of its own for never reach
// the recorder: when modifiers were pressed and all let go without a key, the box says so a moment
// later; so too when modifiers stay held and nothing more comes (the desktop took the key, and with
// it the modifiers' release), and when the desktop says it opened something of its own that takes
// the keys (Services::watchDesktop). Main thread only.
class ShortcutListener : public QObject {
    Q_OBJECT
public:
    using SystemKeys = ShortcutRule::SystemKeys;
    struct Services {
        std::function<AppSettings()> settings;
        std::function<bool(const KeyCombo&)> isFree;
        // Why a combination is not free (accepted when it is); when set, asked instead of isFree.
        std::function<HotKeyBackend::Status(const KeyCombo&)> whyTaken;
        // The same asked of the desktop's shortcut service, answered later with the shortcut that
        // holds the keys where the service names one; when set, asked instead of whyTaken.
        std::function<void(const KeyCombo&, HotKeyBackend::Answer)> ask;
        // Runs the wait after keys that never came; Scheduler::main() when unset.
        Scheduler* scheduler = nullptr;
        std::function<SystemKeys()> systemKeys;
        // Suspends (true) or resumes (false) the application's own global shortcuts.
        std::function<void(bool)> suspendHotKeys;
        // While listening: `tookKeys` runs when the desktop opens something of its own that takes
        // the keyboard (GNOME Shell's overview); called with nothing when listening ends.
        std::function<void(std::function<void()> tookKeys)> watchDesktop;
    };
    // The model's settings, the X server's grabs and the desktop's keys.
    static Services servicesFor(AppModel& model);

    using Commit = std::function<void(std::optional<KeyCombo>)>;

    // Key codes of the settings (US layout positions).
    static constexpr quint16 tab = 48;
    static constexpr quint16 backspace = 51;
    static constexpr quint16 escape = 53;
    static constexpr quint16 forwardDelete = 117;
    // How long after modifiers were let go without a key the box says no key came.
    static constexpr qint64 noKeyMs = 1500;
    // How long modifiers may stay held with nothing more coming before the box says so.
    static constexpr qint64 heldNoKeyMs = 3000;

    explicit ShortcutListener(Services services, QObject* parent = nullptr);
    ~ShortcutListener() override;

    bool listening() const { return m_listening; }
    // The modifier symbols held now ("⌃⇧"), while listening.
    const QString& held() const { return m_held; }
    // The last refusal, in key-sentence markup.
    const std::optional<QString>& refusal() const { return m_refusal; }

    // Begins listening; nothing when already listening. `current` is the field's value now: pressing
    // it again keeps it.
    void start(bool macKeysRouted, std::optional<KeyCombo> current, Commit commit);
    // Ends listening; nothing when not listening.
    void stop();

    // A key press while listening: `code` is the pressed key's settings key code (nothing for a key
    // the settings cannot name), `modifiers` the KeyCombo flags held. True when the press is to be
    // passed on to the application (Tab), false when it is swallowed.
    bool key(std::optional<quint16> code, quint64 modifiers);
    // The modifiers held changed: shows them; a modifier newly pressed wipes the refusal.
    void modifiersChanged(quint64 modifiers);

    // "⌃", "⌥", "⇧", "⌘" of the flags set, in that order.
    static QString glyphs(quint64 modifiers);

Q_SIGNALS:
    void changed();

private:
    void refuse(const QString& sentence);
    void commit(std::optional<KeyCombo> value);
    // How the rule asks whether a combination is free, from the services given.
    ShortcutRule::Ask ask() const;
    void cancelWait();
    // Says after `ms` that no keys came, unless something comes first.
    void waitForKeys(qint64 ms);
    Scheduler& scheduler() const;

    Services m_services;
    bool m_listening = false;
    QString m_held;
    quint64 m_heldFlags = 0;
    std::optional<QString> m_refusal;
    Commit m_commit;
    bool m_macKeysRouted = false;
    std::optional<KeyCombo> m_current;
    SystemKeys m_system;
    // Modifiers went down and no key came with them yet.
    bool m_keyless = false;
    std::optional<quint64> m_wait; // Scheduler handle of the wait after keys that never came
    quint64 m_question = 0;        // counts the service's questions; an answer to an older one is dropped
};
