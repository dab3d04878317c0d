/*
 * Keeps the registered shortcuts matching the settings while the backend may still refuse, take or
 * rebind them afterwards. apply() stores the settings and rebuilds the set through registered();
 * resume(), a change of service and a refused rebinding go through it again with the stored copy.
 * Later answers find their shortcut by its backend reference and update the refusal lists, and
 * unanswered keys return through scheduleRetry() and retry(). Keys changed on the desktop wait in
 * reboundLater(), are put to the rule in judgeDesktopKeys(), and end in desktopKeysJudged() as a
 * settings change or a refusal. The suspension count and m_gone hold back registration on these
 * paths.
 */
#include "model/HotKeys.h"

#include "deck/KeySentence.h"
#include "model/ShortcutRefusal.h"
#include "platform/DesktopHotKeys.h"
#include "platform/MainThread.h"
#include "platform/ThreadsAtExit.h"
#include "records/FlightRecorder.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

std::optional<KeyCombo> keysOf(const AppSettings& settings, Capture::Mode mode) {
    return mode == Capture::Mode::selection ? settings.captureSelectionKeys
           : mode == Capture::Mode::window  ? settings.captureWindowKeys
                                            : settings.captureScreenKeys;
}

const QString pasteOther = QStringLiteral("paste-other");

// The shortcuts by the names the event log gives them, in the order they are listed.
const QStringList shortcutOrder = {QStringLiteral("selection"), QStringLiteral("window"), QStringLiteral("screen"),
                                   pasteOther};

// The keys of the shortcut `mode` ("paste-other" or a capture mode) in `settings`; nothing when it
// is off.
std::optional<KeyCombo> keysOf(const AppSettings& settings, const QString& mode) {
    // The keys and the switch are separate fields here, so keys that are still stored count as
    // none while the shortcut is off.
    if (mode == pasteOther) return settings.pasteOtherEnabled ? std::optional(settings.pasteOtherKeys) : std::nullopt;
    const std::optional<Capture::Mode> capture = Capture::Mode::fromRawValue(mode);
    return capture ? keysOf(settings, *capture) : std::nullopt;
}

QString labelOf(const QString& mode) {
    if (mode == pasteOther) return ShortcutRefusal::pasteOtherLabel();
    const std::optional<Capture::Mode> capture = Capture::Mode::fromRawValue(mode);
    return capture ? capture->label() : mode;
}

// The change of the settings that gives the shortcut `mode` the keys `combo` (none: off).
std::function<void(AppSettings&)> changeOf(const QString& mode, std::optional<KeyCombo> combo) {
    // The result is a change to run on settings, not a changed copy, so the receiver can run it on
    // its current settings and the other fields keep their values.
    if (mode == pasteOther)
        return [combo](AppSettings& s) {
            s.pasteOtherEnabled = combo.has_value();
            // Cleared keys only switch the shortcut off; the stored combination stays as it was.
            if (combo) s.pasteOtherKeys = *combo;
        };
    const Capture::Mode captured = Capture::Mode::fromRawValue(mode).value_or(Capture::Mode::selection);
    // The conditional picks the field itself, and the whole optional is assigned to it: an empty
    // `combo` turns the capture shortcut off.
    return [captured, combo](AppSettings& s) {
        (captured == Capture::Mode::selection ? s.captureSelectionKeys
         : captured == Capture::Mode::window  ? s.captureWindowKeys
                                              : s.captureScreenKeys) = combo;
    };
}

QString partsOf(const std::optional<KeyCombo>& combo) {
    return combo ? combo->parts().join(QString()) : QString();
}

} // namespace

HotKeys::HotKeys(Actions actions, HotKeyBackend& backend, Scheduler& scheduler)
    : m_actions(std::move(actions)), m_backend(&backend), m_scheduler(&scheduler) {
    // The callbacks stand for, in order: a late refusal, a change of service, a service that
    // answers again, a key taken, and a key rebound on the desktop. They hold a bare `this`, so
    // the listener must be removed before this object goes.
    m_backend->addListener(this, {[this](HotKeyBackend::Ref ref, HotKeyBackend::Status why) { refusedLater(ref, why); },
                                  [this] {
                                      // Before the first apply() there are no settings to register
                                      // again.
                                      if (!m_applied || m_gone) return;
                                      apply(*m_applied);
                                      if (m_changed) m_changed();
                                  },
                                  [this] {
                                      // The service is there again: what it left unanswered is asked at once.
                                      m_retryMs = firstRetryMs;
                                      retry();
                                  },
                                  [this](HotKeyBackend::Ref ref) { takenLater(ref); },
                                  [this](HotKeyBackend::Ref ref, const HotKeyBackend::DesktopKeys& given) {
                                      reboundLater(ref, given);
                                  }});
}

// Both timers and the listener call into this object, so they are ended before the keys are
// released and the members go. A verdict of the rule still on its way is stopped by m_alive, whose
// weak pointer then no longer locks.
HotKeys::~HotKeys() {
    cancelRetry();
    if (m_desktopQuiet) m_scheduler->cancel(*m_desktopQuiet);
    m_backend->removeListener(this);
    releaseAll();
}

void HotKeys::recordRefusal(const QString& mode, const KeyCombo& combo, HotKeyBackend::Status why) {
    if (why == HotKeyBackend::noAnswer) {
        // Once for each wait, however often the key is asked again.
        if (m_unansweredRecorded.contains(mode)) return;
        m_unansweredRecorded << mode;
    }
    FlightRecorder::shared().record(why == HotKeyBackend::noAnswer ? QStringLiteral("hotkey-unanswered")
                                                                   : QStringLiteral("hotkey-refused"),
                                    {{QStringLiteral("mode"), mode}, {QStringLiteral("keys"), combo.parts().join(QString())}});
}

void HotKeys::refusedLater(HotKeyBackend::Ref ref, HotKeyBackend::Status why) {
    // Compared by backend reference: an answer about a key released meanwhile matches nothing in
    // the set and is ignored.
    const auto isIt = [ref](const std::unique_ptr<HotKey>& key) { return key && key->hotKeyRef() == ref; };
    if (isIt(m_otherKey)) {
        // This clears the key's reference, so the release() below removes only the action and does
        // not unregister what the backend has already refused. The status is read back from the
        // key because HotKey turns an `accepted` given as the reason into `noService`.
        m_otherKey->refusedLater(why);
        m_pasteOtherRefusal = m_otherKey->status();
        m_pasteOtherRefused = true;
        if (m_applied) recordRefusal(QStringLiteral("paste-other"), m_applied->pasteOtherKeys, m_pasteOtherRefusal);
        m_otherKey->release();
        m_otherKey.reset();
    } else {
        const auto it = std::find_if(m_keys.begin(), m_keys.end(), [&isIt](const auto& entry) { return isIt(entry.second); });
        if (it == m_keys.end()) return;
        // Copied before the entry is erased, since `it` is no longer valid after that.
        const Capture::Mode mode(it->first);
        it->second->refusedLater(why);
        m_refusals[mode.value()] = it->second->status();
        it->second->release();
        m_keys.erase(it);
        // The refusals stay in the order selection, window, screen.
        QList<Capture::Mode> refused;
        // Rebuilt rather than appended to: with screen already listed, a late refusal of selection
        // gives selection, screen. A key that was asked again and is still listed appears once.
        for (const Capture::Mode m : {Capture::Mode::selection, Capture::Mode::window, Capture::Mode::screen})
            if (m == mode || m_refused.contains(m)) refused << m;
        m_refused = refused;
        if (m_applied)
            if (const std::optional<KeyCombo> combo = keysOf(*m_applied, mode))
                recordRefusal(mode.rawValue(), *combo, m_refusals[mode.value()]);
    }
    // Only an unanswered key is asked again; a real refusal stands until the settings are applied
    // anew.
    if (why == HotKeyBackend::noAnswer) scheduleRetry();
    if (m_changed) m_changed();
}

void HotKeys::takenLater(HotKeyBackend::Ref ref) {
    const auto isIt = [ref](const std::unique_ptr<HotKey>& key) { return key && key->hotKeyRef() == ref; };
    bool changed = false;
    // Only a key asked again by retry() can be both held and listed as refused. For a key accepted
    // the first time there is nothing to correct, and no change is reported.
    if (isIt(m_otherKey) && m_pasteOtherRefused) {
        m_pasteOtherRefused = false;
        m_pasteOtherRefusal = HotKeyBackend::accepted;
        changed = true;
    }
    for (const auto& [mode, key] : m_keys) {
        if (!isIt(key) || !m_refused.contains(Capture::Mode(mode))) continue;
        m_refused.removeAll(Capture::Mode(mode));
        m_refusals.erase(mode);
        changed = true;
    }
    if (!changed) return;
    // The service is answering, so the next unanswered key starts from the short wait again.
    m_retryMs = firstRetryMs;
    if (m_changed) m_changed();
}

void HotKeys::reboundLater(HotKeyBackend::Ref ref, const HotKeyBackend::DesktopKeys& given) {
    const auto isIt = [ref](const std::unique_ptr<HotKey>& key) { return key && key->hotKeyRef() == ref; };
    // Kept by mode name instead of reference, because an apply() during the wait replaces the keys
    // and their references.
    QString mode;
    if (isIt(m_otherKey)) mode = pasteOther;
    for (const auto& [m, key] : m_keys)
        if (isIt(key)) mode = Capture::Mode(m).rawValue();
    if (mode.isEmpty()) return;
    // Only the last keys of a burst count: they are decided once the desktop has gone quiet.
    m_desktopKeys[mode] = given;
    // Each change starts the wait anew: changes at 0, 300 and 600 ms are judged once, at 1000 ms,
    // with the keys of the last.
    if (m_desktopQuiet) m_scheduler->cancel(*m_desktopQuiet);
    m_desktopQuiet = m_scheduler->after(desktopQuietMs, [this] {
        m_desktopQuiet.reset();
        judgeDesktopKeys();
    });
}

void HotKeys::judgeDesktopKeys() {
    // Emptied before judging, so keys the desktop gives meanwhile are collected for a wait of
    // their own.
    const std::map<QString, HotKeyBackend::DesktopKeys> given = std::exchange(m_desktopKeys, {});
    for (const auto& [mode, keys] : given)
        judgeDesktopKeys(mode, keys);
}

void HotKeys::judgeDesktopKeys(const QString& mode, const HotKeyBackend::DesktopKeys& given) {
    if (!m_applied || m_gone) return;
    const std::optional<KeyCombo> kept = keysOf(*m_applied, mode);
    if (!kept) return; // turned off meanwhile
    // Numbers the question so that only the latest answer counts. If question 3 is open and
    // apply() changes this shortcut's keys, the number becomes 4 and the answer to 3 is dropped.
    const quint64 question = ++m_desktopQuestion[mode];
    const auto judged = [this, alive = std::weak_ptr<bool>(m_alive), mode, given,
                         question](const ShortcutRule::Verdict& verdict) {
        // The weak pointer is tested first: the answer may come after this object is gone, and
        // then no member may be read.
        if (alive.lock() && m_desktopQuestion[mode] == question) desktopKeysJudged(mode, given, verdict);
    };
    using Kind = HotKeyBackend::DesktopKeys::Kind;
    switch (given.kind) {
    // An empty verdict carries neither keys nor a refusal, which desktopKeysJudged() reads as
    // turning the shortcut off.
    case Kind::none:
        // Keys taken off, as the recorder's Delete does.
        return judged(ShortcutRule::Verdict{});
    case Kind::taken:
        // The service gave the keys to another of its shortcuts, which holds them.
        return judged(ShortcutRule::Verdict{
            std::nullopt, ShortcutRefusal::pasteLine(HotKeyBackend::heldByDesktop, DesktopHotKeys::sessionDesktop())});
    case Kind::unnamed:
    case Kind::combo:
        break;
    }
    // Copied so that the asking function does not hold `this`; it may run after this object is
    // gone, while the backend lives as long as the process.
    HotKeyBackend* backend = m_backend;
    // Where the desktop gave no combination, the rule gets no key code and no modifiers, and
    // decides on that.
    ShortcutRule::judge(given.combo ? std::optional<quint16>(given.combo->keyCode) : std::nullopt,
                        given.combo ? given.combo->modifiers : 0,
                        {*m_applied, kept, m_systemKeys ? m_systemKeys() : ShortcutRule::readSystemKeys()},
                        [backend](const KeyCombo& combo, HotKeyBackend::Answer answer) {
                            HotKeys::ask(combo, std::move(answer), *backend);
                        },
                        judged);
}

void HotKeys::desktopKeysJudged(const QString& mode, const HotKeyBackend::DesktopKeys& given,
                                const ShortcutRule::Verdict& verdict) {
    // Checked again, since the settings may have changed or the shortcuts been let go between
    // question and answer.
    if (!m_applied || m_gone) return;
    const std::optional<KeyCombo> kept = keysOf(*m_applied, mode);
    if (!kept) return;
    // Remembers whether a refusal was on show: its removal has to be reported even when the keys
    // turn out the same as before.
    const bool said = m_desktopRefusals.erase(mode) > 0;
    if (!verdict.refusal) {
        // A burst that ends on the keys it began with changes nothing. Otherwise the change goes
        // out through the handler; m_applied is left alone, as only apply() replaces it.
        if (verdict.take != kept) {
            FlightRecorder::shared().record(QStringLiteral("hotkey-changed-on-desktop"),
                                            {{QStringLiteral("mode"), mode}, {QStringLiteral("keys"), partsOf(verdict.take)}});
            if (m_desktopChange) m_desktopChange(changeOf(mode, verdict.take));
        }
        if (said && m_changed) m_changed();
        return;
    }
    const QString desktop = DesktopHotKeys::sessionDesktop();
    m_desktopRefusals[mode] =
        ShortcutRefusal::desktopKeysRefused(labelOf(mode), *kept, given.combo, *verdict.refusal, desktop);
    FlightRecorder::shared().record(QStringLiteral("hotkey-change-on-desktop-refused"),
                                    {{QStringLiteral("mode"), mode},
                                     {QStringLiteral("keys"), partsOf(given.combo)},
                                     {QStringLiteral("kept"), partsOf(kept)},
                                     // In the words the window shows, keys named as on the keyboard.
                                     {QStringLiteral("reason"), KeySentence::spoken(KeySentence::parse(*verdict.refusal))}});
    // The desktop's binding gets the person's keys back.
    if (m_suspended == 0) {
        m_quiet = true;
        // Applied with the settings already stored, so no shortcut's keys differ and the refusal
        // sentence just written is not erased. Quiet, so that refusals met again at once are not
        // recorded twice.
        apply(*m_applied);
        m_quiet = false;
    }
    if (m_changed) m_changed();
}

QStringList HotKeys::desktopRefusals() const {
    QStringList out;
    // Walked in the listed order, because the map sorts by name and would put "paste-other" first.
    for (const QString& mode : shortcutOrder)
        if (const auto it = m_desktopRefusals.find(mode); it != m_desktopRefusals.end()) out << it->second;
    return out;
}

void HotKeys::scheduleRetry() {
    // One wait at a time serves all unanswered keys.
    if (m_retry || m_gone) return;
    m_retry = m_scheduler->after(m_retryMs, [this] {
        // The handle is spent once the timer fires; cleared first, it is not cancelled by retry()
        // and a new wait can be booked.
        m_retry.reset();
        retry();
    });
    // The waits run 1000, 2000, 4000 and so on to 32000 ms, then stay at 60000, since 64000 is
    // over the limit.
    m_retryMs = std::min(m_retryMs * 2, lastRetryMs);
}

void HotKeys::cancelRetry() {
    if (m_retry) m_scheduler->cancel(*m_retry);
    m_retry.reset();
}

void HotKeys::retry() {
    cancelRetry();
    // While suspended, or gone, resume() and apply() register every key themselves.
    if (m_suspended > 0 || m_gone || !m_applied) return;
    const AppSettings settings = *m_applied;
    bool asked = false;
    m_quiet = true;
    // A key asked again stays listed as unanswered until the service takes it (takenLater).
    if (settings.pasteOtherEnabled && m_pasteOtherRefused && m_pasteOtherRefusal == HotKeyBackend::noAnswer &&
        !m_otherKey) {
        HotKeyBackend::Status status = HotKeyBackend::accepted;
        m_otherKey = registered(settings.pasteOtherKeys, pasteOtherAction(), QStringLiteral("paste-other"),
                                otherLaunch(), status);
        // A refusal given at once replaces `noAnswer`, so unless it is `noAnswer` again, later
        // rounds pass this key over.
        if (!m_otherKey) m_pasteOtherRefusal = status;
        asked = true;
    }
    // Loops over a copy, so an answer that alters m_refused during a registration does not disturb
    // the loop.
    for (const Capture::Mode mode : QList<Capture::Mode>(m_refused)) {
        const std::optional<KeyCombo> combo = keysOf(settings, mode);
        // A key already held here is waiting for its answer and must not be registered a second
        // time.
        if (refusal(mode) != HotKeyBackend::noAnswer || key(mode) || !combo) continue;
        HotKeyBackend::Status status = HotKeyBackend::accepted;
        if (std::unique_ptr<HotKey> key = registered(*combo, captureAction(mode), mode.rawValue(), launch(mode), status))
            m_keys[mode.value()] = std::move(key);
        else
            m_refusals[mode.value()] = status;
        asked = true;
    }
    m_quiet = false;
    if (asked && m_changed) m_changed();
}

bool HotKeys::onlyXWindows() const {
    // With no key held there is nothing to warn about, whatever the backend says.
    return (m_otherKey || !m_keys.empty()) && m_backend->onlyXWindows();
}

void HotKeys::releaseKeys() {
    // HotKey has no destructor that releases it: dropping the pointer alone would leave its action
    // in the process-wide table and its registration standing. The refusal lists are kept, which
    // suspend() relies on.
    for (auto& [mode, key] : m_keys)
        key->release();
    m_keys.clear();
    if (m_otherKey) m_otherKey->release();
    m_otherKey.reset();
}

void HotKeys::releaseAll() {
    releaseKeys();
    m_refused.clear();
    m_refusals.clear();
    m_pasteOtherRefused = false;
    m_pasteOtherRefusal = HotKeyBackend::accepted;
}

void HotKeys::letGo() {
    // Set first, so that a callback arriving during the release or the event loop below registers
    // nothing again.
    m_gone = true;
    cancelRetry();
    releaseAll();
    // Writing out what the backend holds in memory still waits on the desktop (GNOME's settings
    // service, KDE's bus), which may not answer: on a thread of its own, waited for at most
    // settlePatienceMs while this thread serves its events. The backend lives as long as the
    // process; a write cut short ends with it, which waits for the thread within its own bound
    // (ThreadsAtExit) before it exits.
    auto waiting = std::make_shared<QEventLoop*>(nullptr);
    // Shared, like the loop pointer, because the thread may still be running after this method has
    // returned.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    const bool started = ThreadsAtExit::start([backend = m_backend, waiting, settled] {
        backend->settle();
        settled->store(true);
        // Posted rather than called from the thread, so the loop pointer is not touched by two
        // threads. It is null when the loop was never started or is already over.
        MainThread::post([waiting] {
            if (*waiting) (*waiting)->quit();
        });
    });
    // If settling finishes just after this test, the posted call still finds the loop, because the
    // pointer is set before exec() begins serving events.
    if (!started || settled->load()) return;
    QEventLoop loop;
    *waiting = &loop;
    QTimer::singleShot(settlePatienceMs, &loop, &QEventLoop::quit);
    loop.exec();
    *waiting = nullptr;
}

void HotKeys::suspend() {
    // Two suspend() calls release once; the first resume() brings the count to 1 and does nothing,
    // the second brings it to 0 and registers the set.
    if (m_suspended++ == 0) releaseKeys();
}

void HotKeys::resume() {
    // A resume() without a matching suspend() stops at the first test, so the count cannot fall
    // below zero.
    if (m_suspended == 0 || --m_suspended > 0 || !m_applied) return;
    m_quiet = true;
    apply(*m_applied);
    m_quiet = false;
}

std::unique_ptr<HotKey> HotKeys::registered(const KeyCombo& combo, HotKey::Action action, const QString& mode,
                                            const HotKeyBackend::Launch& launch, HotKeyBackend::Status& status) {
    auto key = std::make_unique<HotKey>(combo, std::move(action), *m_backend, launch);
    // `status` is set on success too. Success here is the immediate answer only; refusedLater()
    // may still take the key out.
    status = key->status();
    if (key->isRegistered()) return key;
    // The constructor put the action into the table even for a refused key, so it is removed
    // before the key is dropped.
    key->release();
    if (!m_quiet) recordRefusal(mode, combo, status);
    return nullptr;
}

std::function<void()> HotKeys::pasteOtherAction() const {
    // Copied into the action, which therefore does not depend on this object: HotKey::handle() may
    // still be running it while the set is rebuilt.
    const std::function<void()> pasteOther = m_actions.pasteOther;
    return [pasteOther] {
        if (pasteOther) pasteOther();
    };
}

void HotKeys::apply(const AppSettings& settings) {
    // A shortcut whose keys changed in the settings has nothing more to say about keys the desktop
    // gave it before, and a service's answer about them still to come decides nothing.
    for (const QString& mode : shortcutOrder)
        if (!m_applied || keysOf(*m_applied, mode) != keysOf(settings, mode)) {
            m_desktopRefusals.erase(mode);
            ++m_desktopQuestion[mode];
        }
    // Stored after the comparison above, which needs the old settings, and before the return
    // below, so that a suspended set takes up the newest settings in resume().
    m_applied = settings;
    if (m_suspended > 0 || m_gone) return;
    // The old set goes before anything is registered: two shortcuts that swap their keys would
    // otherwise ask for combinations this application still holds.
    releaseAll();
    cancelRetry();
    m_retryMs = firstRetryMs;
    if (!m_quiet) m_unansweredRecorded.clear();

    if (settings.pasteOtherEnabled) {
        m_otherKey = registered(settings.pasteOtherKeys, pasteOtherAction(), QStringLiteral("paste-other"),
                                otherLaunch(), m_pasteOtherRefusal);
        m_pasteOtherRefused = !m_otherKey;
    }

    const std::pair<Capture::Mode, std::optional<KeyCombo>> captures[] = {
        {Capture::Mode::selection, settings.captureSelectionKeys},
        {Capture::Mode::window, settings.captureWindowKeys},
        {Capture::Mode::screen, settings.captureScreenKeys},
    };
    for (const auto& [mode, combo] : captures) {
        // A shortcut that is off is neither held nor listed as refused.
        if (!combo) continue;
        HotKeyBackend::Status status = HotKeyBackend::accepted;
        if (std::unique_ptr<HotKey> key = registered(*combo, captureAction(mode), mode.rawValue(), launch(mode), status)) {
            m_keys[mode.value()] = std::move(key);
        } else {
            m_refused.append(mode);
            m_refusals[mode.value()] = status;
        }
    }
    if (!m_quiet && onlyXWindows()) {
        QStringList modes;
        if (m_otherKey) modes << QStringLiteral("paste-other");
        for (const auto& [mode, key] : m_keys)
            modes << Capture::Mode(mode).rawValue();
        FlightRecorder::shared().record(QStringLiteral("hotkey-only-x-windows"),
                                        {{QStringLiteral("modes"), modes.join(QLatin1Char(','))}});
    }
}

std::function<void()> HotKeys::captureAction(Capture::Mode mode) const {
    const std::function<void(Capture::Mode)> capture = m_actions.capture;
    return [mode, capture] {
        FlightRecorder::shared().record(QStringLiteral("hotkey"), {{QStringLiteral("mode"), mode.rawValue()}});
        if (capture) capture(mode);
    };
}

void HotKeys::press(Capture::Mode mode) {
    captureAction(mode)();
}

void HotKeys::pressOther() {
    if (m_actions.pasteOther) m_actions.pasteOther();
}

HotKeyBackend::Launch HotKeys::launch(Capture::Mode mode) {
    // For selection this gives the identifier "capture-selection" and the arguments "--capture"
    // and "selection".
    return {QStringLiteral("capture-") + mode.rawValue(), mode.label(), {QStringLiteral("--capture"), mode.rawValue()}};
}

HotKeyBackend::Launch HotKeys::otherLaunch() {
    return {QStringLiteral("paste-other"), ShortcutRefusal::pasteOtherLabel(), {QStringLiteral("--paste-other")}};
}

HotKeyBackend::Status HotKeys::refusal(Capture::Mode mode) const {
    const auto it = m_refusals.find(mode.value());
    // No entry also covers a shortcut that is off, so `accepted` alone does not mean that a key is
    // held.
    return it == m_refusals.end() ? HotKeyBackend::accepted : it->second;
}

const HotKey* HotKeys::key(Capture::Mode mode) const {
    const auto it = m_keys.find(mode.value());
    // The set keeps ownership; the pointer is good only until the key is released, as by the next
    // apply() or suspend().
    return it == m_keys.end() ? nullptr : it->second.get();
}

bool HotKeys::isFree(const KeyCombo& combo, HotKeyBackend& backend) {
    return whyTaken(combo, backend) == HotKeyBackend::accepted;
}

HotKeyBackend::Status HotKeys::whyTaken(const KeyCombo& combo, HotKeyBackend& backend) {
    HotKey::installHandlerIfNeeded(backend);
    // The identifier is used up and not passed on: if the next one was 7, the next shortcut
    // registered gets 8.
    HotKey::takeID();
    return backend.available(combo);
}

void HotKeys::ask(const KeyCombo& combo, HotKeyBackend::Answer answer, HotKeyBackend& backend) {
    HotKey::installHandlerIfNeeded(backend);
    HotKey::takeID();
    backend.ask(combo, std::move(answer));
}
