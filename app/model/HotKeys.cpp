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
    m_pasteOtherRefused = false;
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

std::unique_ptr<HotKey> HotKeys::registered(const KeyCombo& combo, HotKey::Action action,
                                            const QString& mode) {
    auto key = std::make_unique<HotKey>(combo, std::move(action), *m_backend);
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
    if (m_suspended > 0) return;
    releaseAll();

    if (settings.pasteOtherEnabled) {
        const std::function<void()> pasteOther = m_actions.pasteOther;
        m_otherKey = registered(
            settings.pasteOtherKeys,
            [pasteOther] {
                if (pasteOther) pasteOther();
            },
            QStringLiteral("paste-other"));
        m_pasteOtherRefused = !m_otherKey;
    }

    const std::pair<Capture::Mode, std::optional<KeyCombo>> captures[] = {
        {Capture::Mode::selection, settings.captureSelectionKeys},
        {Capture::Mode::window, settings.captureWindowKeys},
        {Capture::Mode::screen, settings.captureScreenKeys},
    };
    for (const auto& [mode, combo] : captures) {
        if (!combo) continue;
        const std::function<void(Capture::Mode)> capture = m_actions.capture;
        auto action = [mode, capture] {
            FlightRecorder::shared().record(QStringLiteral("hotkey"),
                                            {{QStringLiteral("mode"), mode.rawValue()}});
            if (capture) capture(mode);
        };
        if (std::unique_ptr<HotKey> key = registered(*combo, std::move(action), mode.rawValue()))
            m_keys[mode.value()] = std::move(key);
        else
            m_refused.append(mode);
    }
}

const HotKey* HotKeys::key(Capture::Mode mode) const {
    const auto it = m_keys.find(mode.value());
    return it == m_keys.end() ? nullptr : it->second.get();
}

bool HotKeys::isFree(const KeyCombo& combo, HotKeyBackend& backend) {
    HotKey probe(
        combo, [] {}, backend);
    const bool free = probe.isRegistered();
    probe.release();
    return free;
}
