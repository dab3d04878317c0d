/*
 * Runs one recording at a time: start() opens it, key() and modifiersChanged() feed it, and stop()
 * ends it, directly or by way of commit(). A key that is not dealt with at once goes to the rule,
 * whose answer may come later and counts while its number still equals m_question. A single timed
 * wait, m_wait, turns modifiers that bring no key into a refusal. start() suspends the
 * application's hot keys and sets the desktop watch; stop() or the destructor undoes both.
 */
#include "settings/ShortcutListener.h"

#include "model/AppModel.h"
#include "model/HotKeys.h"
#include "model/ShortcutRefusal.h"
#include "platform/DesktopHotKeys.h"
#include "settings/ShellOverview.h"

#include <QPointer>

// The functions hold the model by reference, so the model must outlive the listener that gets
// them.
ShortcutListener::Services ShortcutListener::servicesFor(AppModel& model) {
    Services s;
    s.settings = [&model] { return model.settings(); };
    s.ask = [](const KeyCombo& combo, HotKeyBackend::Answer answer) { HotKeys::ask(combo, std::move(answer)); };
    s.scheduler = &model.scheduler();
    s.systemKeys = &ShortcutRule::readSystemKeys;
    s.suspendHotKeys = [&model](bool suspend) {
        if (suspend)
            model.hotKeys().suspend();
        else
            model.hotKeys().resume();
    };
    // Only GNOME Shell tells when it takes the keyboard for its overview.
    auto overview = std::make_shared<std::unique_ptr<ShellOverview>>();
    // The watcher sits behind a shared pointer because std::function must be copyable: copies of
    // the services then share one watcher. The old one goes first, so an empty `tookKeys` just
    // ends the watch.
    s.watchDesktop = [overview](std::function<void()> tookKeys) {
        overview->reset();
        if (tookKeys && DesktopHotKeys::sessionDesktop() == QLatin1String("gnome"))
            *overview = std::make_unique<ShellOverview>(std::move(tookKeys));
    };
    return s;
}

ShortcutListener::ShortcutListener(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

// Destroyed while listening, it still gives the hot keys back, but neither runs the commit
// callback nor emits changed().
ShortcutListener::~ShortcutListener() {
    cancelWait();
    if (m_listening && m_services.suspendHotKeys) m_services.suspendHotKeys(false);
    if (m_listening && m_services.watchDesktop) m_services.watchDesktop({});
}

Scheduler& ShortcutListener::scheduler() const {
    return m_services.scheduler ? *m_services.scheduler : Scheduler::main();
}

void ShortcutListener::cancelWait() {
    if (m_wait) scheduler().cancel(*m_wait);
    m_wait.reset();
}

void ShortcutListener::start(bool macKeysRouted, std::optional<KeyCombo> current, Commit commit) {
    if (m_listening) return;
    m_listening = true;
    m_held.clear();
    m_heldFlags = 0;
    m_refusal.reset();
    m_keyless = false;
    ++m_question;
    m_commit = std::move(commit);
    m_macKeysRouted = macKeysRouted;
    m_current = current;
    // Read once per recording: the rule and the refusal sentences work from this same copy until
    // the next start().
    m_system = m_services.systemKeys ? m_services.systemKeys() : SystemKeys{};
    if (m_services.suspendHotKeys) m_services.suspendHotKeys(true);
    if (m_services.watchDesktop) {
        QPointer<ShortcutListener> self(this);
        m_services.watchDesktop([self] {
            if (!self || !self->m_listening) return;
            self->cancelWait();
            self->refuse(ShortcutRefusal::keysNeverArrived(self->m_system.desktop));
        });
    }
    Q_EMIT changed();
}

void ShortcutListener::stop() {
    if (!m_listening) return;
    m_listening = false;
    m_held.clear();
    m_heldFlags = 0;
    m_refusal.reset();
    m_keyless = false;
    ++m_question;
    cancelWait();
    m_commit = nullptr;
    if (m_services.suspendHotKeys) m_services.suspendHotKeys(false);
    if (m_services.watchDesktop) m_services.watchDesktop({});
    Q_EMIT changed();
}

QString ShortcutListener::glyphs(quint64 modifiers) {
    QString out;
    if (modifiers & KeyCombo::control) out += QStringLiteral("\u2303");
    if (modifiers & KeyCombo::option) out += QStringLiteral("\u2325");
    if (modifiers & KeyCombo::shift) out += QStringLiteral("\u21E7");
    if (modifiers & KeyCombo::command) out += QStringLiteral("\u2318");
    return out;
}

void ShortcutListener::refuse(const QString& sentence) {
    // The same sentence again emits nothing. That happens when the long wait has already refused
    // and letting the modifiers go starts the short one.
    if (m_refusal == sentence) return;
    m_refusal = sentence;
    Q_EMIT changed();
}

void ShortcutListener::commit(std::optional<KeyCombo> value) {
    // Taken before stop() clears it, called after.
    Commit callback = std::move(m_commit);
    // stop() comes before the callback, so the callback finds the listener idle with the hot keys
    // resumed, and could start a new recording.
    stop();
    if (callback) callback(value);
}

bool ShortcutListener::key(std::optional<quint16> code, quint64 modifiers) {
    if (!m_listening) return true;
    m_keyless = false;
    cancelWait();
    // Makes answers still under way stale: if the last press asked as 5, this one is 6 and a late
    // answer to 5 is dropped.
    ++m_question;
    const quint64 m = modifiers & KeyCombo::modifierMask;
    // Only bare keys are handled here. With a modifier held, Tab, Backspace, Delete and Escape go
    // to the rule like other keys.
    if (m == 0) {
        if (code == tab) {
            stop();
            return true;
        }
        if (code == backspace || code == forwardDelete) {
            commit(std::nullopt);
            return false;
        }
        if (code == escape) {
            stop();
            return false;
        }
    }
    // The rule decides, at once or when the service answers; a later key, or the end of listening,
    // drops the answer.
    const quint64 question = m_question;
    QPointer<ShortcutListener> self(this);
    ShortcutRule::judge(code, m,
                        {m_services.settings ? m_services.settings() : AppSettings(), m_current, m_system}, ask(),
                        [self, question](const ShortcutRule::Verdict& verdict) {
                            if (!self || !self->m_listening || self->m_question != question) return;
                            if (verdict.refusal)
                                self->refuse(*verdict.refusal);
                            else
                                self->commit(verdict.take);
                        });
    return false;
}

ShortcutRule::Ask ShortcutListener::ask() const {
    if (m_services.ask) return m_services.ask;
    // Copies are captured instead of `this`, so the returned function does not depend on the
    // listener's lifetime. With neither function set, a combination counts as held elsewhere.
    const std::function<HotKeyBackend::Status(const KeyCombo&)> whyTaken = m_services.whyTaken;
    const std::function<bool(const KeyCombo&)> isFree = m_services.isFree;
    return [whyTaken, isFree](const KeyCombo& combo, const HotKeyBackend::Answer& answer) {
        HotKeyBackend::Status why = HotKeyBackend::heldElsewhere;
        if (whyTaken)
            why = whyTaken(combo);
        else if (isFree && isFree(combo))
            why = HotKeyBackend::accepted;
        answer(why, QString());
    };
}

void ShortcutListener::modifiersChanged(quint64 modifiers) {
    if (!m_listening) return;
    const quint64 now = modifiers & KeyCombo::modifierMask;
    // True when a flag is set that was not set before, so m_heldFlags must be updated after this.
    // From Control to Control+Shift it is true; back to Control it is false, and a wait already
    // running goes on.
    const bool pressed = (now & ~m_heldFlags) != 0;
    m_heldFlags = now;
    const QString held = glyphs(now);
    bool changedNow = held != m_held;
    m_held = held;
    // Pressing a modifier wipes the refusal (the keys held take its place); letting keys go after
    // the refused press does not.
    if (pressed && m_refusal) {
        m_refusal.reset();
        changedNow = true;
    }
    // Modifiers pressed and all let go without a key: the key went to the desktop's own shortcut.
    // Held on with nothing more: the desktop took the key and the modifiers' release with it.
    if (pressed) {
        // key() clears this flag, so letting the modifiers go after a real key press starts no
        // wait.
        m_keyless = true;
        waitForKeys(heldNoKeyMs);
    } else if (now == 0 && m_keyless) {
        m_keyless = false;
        waitForKeys(noKeyMs);
    }
    if (changedNow) Q_EMIT changed();
}

void ShortcutListener::waitForKeys(qint64 ms) {
    // One wait at a time: the short wait after release replaces the long one begun by the press.
    cancelWait();
    QPointer<ShortcutListener> self(this);
    m_wait = scheduler().after(ms, [self] {
        if (!self || !self->m_listening) return;
        self->m_wait.reset();
        self->refuse(ShortcutRefusal::keysNeverArrived(self->m_system.desktop));
    });
}
