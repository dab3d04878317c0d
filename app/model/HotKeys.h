#pragma once

#include "model/HotKey.h"
#include "model/ShortcutRule.h"

#include "intake/Capture.h"
#include "platform/Clock.h"
#include "records/AppSettings.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The application's own global shortcuts: one per kind of capture and the paste-the-other-form
// shortcut. apply() rebuilds the whole set from the settings and remembers which combinations the
// system refused, for the settings window to show. Main thread only.
class HotKeys {
public:
    // What the shortcuts do.
    struct Actions {
        std::function<void()> pasteOther;
        std::function<void(Capture::Mode)> capture;
    };

    explicit HotKeys(Actions actions, HotKeyBackend& backend = HotKeyBackend::system(),
                     Scheduler& scheduler = Scheduler::main());
    ~HotKeys();
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;

    // Releases every shortcut of the set and registers those the settings name: paste the other
    // form first, then selection, window and screen. A refused one is left out, recorded as
    // "hotkey-refused" and listed in refused() or pasteOtherRefused(); so is one whose keys are Shift
    // alone with a key that types text (HotKeyBackend::typesText), which the settings keep. Where the keys taken reach
    // the application only while an X window has the keyboard (a Wayland session without a
    // shortcut service), "hotkey-only-x-windows" names them.
    // While suspended, only remembers the settings.
    //
    // A desktop's shortcut service answers later: a key it refuses afterwards leaves the set then,
    // recorded and listed as a refusal at once would be. A key it left unanswered (noAnswer) is
    // listed so, recorded once as "hotkey-unanswered", and registered again later: first after
    // firstRetryMs, each wait twice the one before up to lastRetryMs, and at once when the service
    // answers anything; until the service takes it or really refuses it. When the service in use
    // changes (one appears or goes), the settings last applied are registered again through the new
    // one.
    void apply(const AppSettings& settings);

    static constexpr qint64 firstRetryMs = 1000;
    static constexpr qint64 lastRetryMs = 60000;

    // Called after the set changed by itself (a later refusal, another shortcut service), for the
    // windows that show it.
    void setChangedHandler(std::function<void()> changed) { m_changed = std::move(changed); }

    // Called when the person changed one of the set's keys on the desktop's own shortcut page, with
    // the change to make in the settings (the desktop's keys win: a capture shortcut takes them, or
    // is turned off when they were cleared; paste the other form likewise). Recorded as
    // "hotkey-changed-on-desktop".
    //
    // The desktop's keys are taken only as the Capture page's recorder would take them
    // (ShortcutRule), once the desktop has said nothing more for desktopQuietMs: a burst of changes
    // is one change, its last. Keys the rule refuses leave the settings as they are: the shortcut
    // is registered again with the person's keys, the refusal is recorded as
    // "hotkey-change-on-desktop-refused" and said by desktopRefusals().
    void setDesktopChangeHandler(std::function<void(const std::function<void(AppSettings&)>&)> change) {
        m_desktopChange = std::move(change);
    }
    static constexpr qint64 desktopQuietMs = 400;
    // Where the recorder's rule finds the desktop's screenshot keys; ShortcutRule::readSystemKeys
    // unless set.
    void setSystemKeys(std::function<ShortcutRule::SystemKeys()> systemKeys) { m_systemKeys = std::move(systemKeys); }
    // Why keys given on the desktop's own shortcut page were not taken: one sentence (key-sentence
    // markup) for each shortcut, in the order selection, window, screen, paste the other form; each
    // stays until that shortcut's keys change in the settings or the desktop gives it keys that are
    // taken.
    QStringList desktopRefusals() const;

    // Whether the shortcuts taken reach the application only while an X window has the keyboard:
    // X key grabs in a Wayland session, where no shortcut service of the desktop runs.
    bool onlyXWindows() const;

    // Releases every shortcut for good, as the application quits: what a desktop's shortcut service
    // was given is taken out again. Later apply() and resume() calls register nothing. The
    // backend's settle() runs on a thread of its own; this waits for it at most settlePatienceMs.
    void letGo();
    static constexpr int settlePatienceMs = 1000;

    // While a shortcut box of the settings listens: every shortcut of the set is released, so its
    // keys reach the box, until as many resume() calls as suspend() calls came; then the set is
    // registered again from the settings last applied. refused() keeps what it said.
    void suspend();
    void resume();
    bool suspended() const { return m_suspended > 0; }

    // The accepted capture shortcut of a mode, or nothing. One the desktop's service left unanswered
    // is here again while it is asked again, and still listed in refused().
    const HotKey* key(Capture::Mode mode) const;
    // The capture modes refused by the latest apply(), in the order selection, window, screen.
    const QList<Capture::Mode>& refused() const { return m_refused; }
    // Why the latest apply() refused the shortcut of `mode` (accepted when it did not).
    HotKeyBackend::Status refusal(Capture::Mode mode) const;
    HotKeyBackend::Status pasteOtherRefusal() const { return m_pasteOtherRefusal; }
    // The accepted paste-the-other-form shortcut, or nothing.
    const HotKey* otherKey() const { return m_otherKey.get(); }
    bool pasteOtherRefused() const { return m_pasteOtherRefused; }

    // What a press of a shortcut does, asked for by other means (the switches "--capture MODE" and
    // "--paste-other" that a desktop's shortcut service runs): the capture of `mode`, recorded as
    // "hotkey" as a press is, or pasting the other form. Whether a shortcut is set or not.
    void press(Capture::Mode mode);
    void pressOther();

    // What a desktop's shortcut service runs for the shortcut of `mode` and for pasting the other
    // form.
    static HotKeyBackend::Launch launch(Capture::Mode mode);
    static HotKeyBackend::Launch otherLaunch();

    // Whether the system accepts `combo` now. Registers it with an action that does nothing and
    // releases it at once; each call uses up one identifier. A combination this application holds
    // is not free, and its registration is left as it was.
    static bool isFree(const KeyCombo& combo, HotKeyBackend& backend = HotKeyBackend::system());
    // Why `combo` is not free (HotKeyBackend::available); accepted when it is. Uses up one
    // identifier too.
    static HotKeyBackend::Status whyTaken(const KeyCombo& combo, HotKeyBackend& backend = HotKeyBackend::system());
    // Why `combo` is not free as the desktop's shortcut service answers it, with the shortcut that
    // holds it where the service names one (HotKeyBackend::ask); `answer` may run later. Uses up
    // one identifier too.
    static void ask(const KeyCombo& combo, HotKeyBackend::Answer answer,
                    HotKeyBackend& backend = HotKeyBackend::system());

private:
    void releaseAll();
    void releaseKeys();
    std::unique_ptr<HotKey> registered(const KeyCombo& combo, HotKey::Action action, const QString& mode,
                                       const HotKeyBackend::Launch& launch, HotKeyBackend::Status& status);
    std::function<void()> captureAction(Capture::Mode mode) const;
    void refusedLater(HotKeyBackend::Ref ref, HotKeyBackend::Status why);
    void recordRefusal(const QString& mode, const KeyCombo& combo, HotKeyBackend::Status why);
    // The keys the service left unanswered and that are not being asked again now, registered
    // again.
    void retry();
    void scheduleRetry();
    void cancelRetry();
    void takenLater(HotKeyBackend::Ref ref);
    void reboundLater(HotKeyBackend::Ref ref, const HotKeyBackend::DesktopKeys& given);
    // The desktop's keys that waited for the desktop to go quiet, each decided by the rule.
    void judgeDesktopKeys();
    void judgeDesktopKeys(const QString& mode, const HotKeyBackend::DesktopKeys& given);
    void desktopKeysJudged(const QString& mode, const HotKeyBackend::DesktopKeys& given,
                           const ShortcutRule::Verdict& verdict);
    std::function<void()> pasteOtherAction() const;

    Actions m_actions;
    HotKeyBackend* m_backend;
    Scheduler* m_scheduler;
    std::optional<Scheduler::Handle> m_retry;
    qint64 m_retryMs = firstRetryMs;
    QStringList m_unansweredRecorded; // modes recorded as unanswered since the latest apply()
    std::map<Capture::Mode::Case, std::unique_ptr<HotKey>> m_keys;
    QList<Capture::Mode> m_refused;
    std::map<Capture::Mode::Case, HotKeyBackend::Status> m_refusals;
    HotKeyBackend::Status m_pasteOtherRefusal = HotKeyBackend::accepted;
    std::unique_ptr<HotKey> m_otherKey;
    bool m_pasteOtherRefused = false;
    int m_suspended = 0;
    bool m_gone = false;
    std::optional<AppSettings> m_applied;
    bool m_quiet = false; // registering again after a suspension: refusals were recorded before
    std::function<void()> m_changed;
    std::function<void(const std::function<void(AppSettings&)>&)> m_desktopChange;
    std::function<ShortcutRule::SystemKeys()> m_systemKeys;
    // By mode ("selection", "window", "screen", "paste-other"): the keys the desktop gave last and
    // not yet decided, the question asked for them (an answer to an earlier one is dropped), and
    // why the latest were refused.
    std::map<QString, HotKeyBackend::DesktopKeys> m_desktopKeys;
    std::optional<Scheduler::Handle> m_desktopQuiet;
    std::map<QString, quint64> m_desktopQuestion;
    std::map<QString, QString> m_desktopRefusals;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
