#pragma once

#include "platform/HotKeyBackend.h"

#include <QList>
#include <QMap>
#include <QSet>

// Global shortcuts without a display: the test decides which combinations other programs hold,
// sees what is registered and presses combinations.
class FakeHotKeyBackend : public HotKeyBackend {
public:
    struct Live {
        KeyCombo combo;
        HotKeyID id;
    };

    QSet<KeyCombo> heldElsewhere; // combinations another program holds
    QList<KeyCombo> attempts;     // every registration asked for, in order
    QList<Launch> launches;       // what each registration would run, in order
    HotKeyBackend::Status refusal = HotKeyBackend::heldElsewhere; // why heldElsewhere's are refused

    Registration registerHotKey(const KeyCombo& combo, HotKeyID id, const Launch& launch = {}) override {
        attempts.append(combo);
        launches.append(launch);
        if (heldElsewhere.contains(combo)) return {refusal, std::nullopt};
        for (const Live& live : std::as_const(m_live))
            if (live.combo == combo) return {heldHere, std::nullopt};
        const Ref ref = m_next++;
        m_live.insert(ref, {combo, id});
        return {accepted, ref};
    }
    void unregisterHotKey(Ref ref) override { m_live.remove(ref); }

    // A press of `combo`; false when nothing registered holds it.
    bool press(const KeyCombo& combo) {
        for (const Live& live : std::as_const(m_live))
            if (live.combo == combo) {
                pressed(live.id);
                return true;
            }
        return false;
    }
    // A press that carries `id`, registered or not (a press that raced with a release).
    void pressID(quint32 id) { pressed({0x564E544C, id}); }

    // The desktop's shortcut service refuses `combo` after taking it: false when nothing holds it.
    bool refuseLater(const KeyCombo& combo, Status why) {
        for (auto it = m_live.begin(); it != m_live.end(); ++it)
            if (it->combo == combo) {
                const Ref ref = it.key();
                m_live.erase(it);
                refusedLater(ref, why);
                return true;
            }
        return false;
    }
    // The desktop's shortcut service says it took `combo`: false when nothing holds it.
    bool takeLater(const KeyCombo& combo) {
        for (auto it = m_live.begin(); it != m_live.end(); ++it)
            if (it->combo == combo) {
                takenLater(it.key());
                return true;
            }
        return false;
    }
    // The person gave the registration of `combo` other keys on the desktop's own shortcut page:
    // false when nothing holds it.
    bool rebind(const KeyCombo& combo, const DesktopKeys& given) {
        for (auto it = m_live.begin(); it != m_live.end(); ++it)
            if (it->combo == combo) {
                reboundLater(it.key(), given);
                return true;
            }
        return false;
    }
    // The desktop's shortcut service answered again after leaving a call unanswered.
    void answerAgain() { serviceAnswered(); }
    // Another shortcut service is in use from now on.
    void changeService() { serviceChanged(); }
    // Whether the keys reach only X windows.
    bool xOnly = false;
    bool onlyXWindows() override { return xOnly; }

    QList<Live> live() const { return m_live.values(); } // in registration order
    std::optional<quint32> idOf(const KeyCombo& combo) const {
        for (const Live& live : m_live)
            if (live.combo == combo) return live.id.id;
        return std::nullopt;
    }

private:
    Ref m_next = 1;
    QMap<Ref, Live> m_live;
};
