#include "model/HotKeys.h"

#include "records/FlightRecorder.h"

HotKeys::HotKeys(Actions actions, HotKeyBackend& backend)
    : m_actions(std::move(actions)), m_backend(&backend) {}

HotKeys::~HotKeys() {
    releaseAll();
}

void HotKeys::releaseKeys() {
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
    m_gone = true;
    releaseAll();
}

void HotKeys::suspend() {
    if (m_suspended++ == 0) releaseKeys();
}

void HotKeys::resume() {
    if (m_suspended == 0 || --m_suspended > 0 || !m_applied) return;
    m_quiet = true;
    apply(*m_applied);
    m_quiet = false;
}

std::unique_ptr<HotKey> HotKeys::registered(const KeyCombo& combo, HotKey::Action action, const QString& mode,
                                            const HotKeyBackend::Launch& launch, HotKeyBackend::Status& status) {
    auto key = std::make_unique<HotKey>(combo, std::move(action), *m_backend, launch);
    status = key->status();
    if (key->isRegistered()) return key;
    key->release();
    if (!m_quiet)
        FlightRecorder::shared().record(
            QStringLiteral("hotkey-refused"),
            {{QStringLiteral("mode"), mode}, {QStringLiteral("keys"), combo.parts().join(QString())}});
    return nullptr;
}

void HotKeys::apply(const AppSettings& settings) {
    m_applied = settings;
    if (m_suspended > 0 || m_gone) return;
    releaseAll();

    if (settings.pasteOtherEnabled) {
        const std::function<void()> pasteOther = m_actions.pasteOther;
        m_otherKey = registered(
            settings.pasteOtherKeys,
            [pasteOther] {
                if (pasteOther) pasteOther();
            },
            QStringLiteral("paste-other"), otherLaunch(), m_pasteOtherRefusal);
        m_pasteOtherRefused = !m_otherKey;
    }

    const std::pair<Capture::Mode, std::optional<KeyCombo>> captures[] = {
        {Capture::Mode::selection, settings.captureSelectionKeys},
        {Capture::Mode::window, settings.captureWindowKeys},
        {Capture::Mode::screen, settings.captureScreenKeys},
    };
    for (const auto& [mode, combo] : captures) {
        if (!combo) continue;
        HotKeyBackend::Status status = HotKeyBackend::accepted;
        if (std::unique_ptr<HotKey> key = registered(*combo, captureAction(mode), mode.rawValue(), launch(mode), status)) {
            m_keys[mode.value()] = std::move(key);
        } else {
            m_refused.append(mode);
            m_refusals[mode.value()] = status;
        }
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
    return {QStringLiteral("capture-") + mode.rawValue(), mode.label(), {QStringLiteral("--capture"), mode.rawValue()}};
}

HotKeyBackend::Launch HotKeys::otherLaunch() {
    return {QStringLiteral("paste-other"), QStringLiteral("Paste the Other Form"), {QStringLiteral("--paste-other")}};
}

HotKeyBackend::Status HotKeys::refusal(Capture::Mode mode) const {
    const auto it = m_refusals.find(mode.value());
    return it == m_refusals.end() ? HotKeyBackend::accepted : it->second;
}

const HotKey* HotKeys::key(Capture::Mode mode) const {
    const auto it = m_keys.find(mode.value());
    return it == m_keys.end() ? nullptr : it->second.get();
}

bool HotKeys::isFree(const KeyCombo& combo, HotKeyBackend& backend) {
    return whyTaken(combo, backend) == HotKeyBackend::accepted;
}

HotKeyBackend::Status HotKeys::whyTaken(const KeyCombo& combo, HotKeyBackend& backend) {
    HotKey::installHandlerIfNeeded(backend);
    HotKey::takeID();
    return backend.available(combo);
}
