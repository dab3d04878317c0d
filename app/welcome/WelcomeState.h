#pragma once

#include "model/WelcomePane.h"

#include "delivery/LinkTest.h"
#include "intake/Capture.h"
#include "records/SettingsRecords.h"

#include "records/Keychain.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class CancelToken;
class SerialQueue;

// The welcome tour's state, read and driven by every view of the tour: the step on screen (stored
// in the settings as welcomeStep, so a later launch resumes there), the test shot of step one, the
// Link test of step four with the secret as typed, the Dropbox and iCloud Drive folders found now,
// and the window's title-strip geometry. Main thread only; one per tour window, kept for the
// process's life.
//
// Every change emits its own signal and then changed().
class WelcomeState : public QObject {
    Q_OBJECT

public:
    struct ShotPhase {
        enum class Kind { refused, idle, choosing, taken };
        Kind kind = Kind::idle;
        QString message; // refused: the capture tool's trimmed error text
        bool operator==(const ShotPhase& other) const {
            return kind == other.kind && (kind != Kind::refused || message == other.message);
        }
        static ShotPhase refused(QString message) { return {Kind::refused, std::move(message)}; }
    };

    struct LinkTestPhase {
        enum class Kind { idle, running, done };
        Kind kind = Kind::idle;
        LinkTest::Outcome outcome; // done only
        bool operator==(const LinkTestPhase& other) const {
            return kind == other.kind && (kind != Kind::done || outcome == other.outcome);
        }
        static LinkTestPhase done(LinkTest::Outcome outcome) { return {Kind::done, std::move(outcome)}; }
    };

    // What the state reaches outside itself; the system's by default, doubles in tests.
    struct Services {
        // Runs a selection capture; the completion comes once, on the main thread.
        std::function<void(std::function<void(const Capture::Outcome&)>)> capture;
        // The Link test; runs on the state's own worker thread and blocks it.
        std::function<LinkTest::Outcome(const LinkSettings&, const QString& secret, const QDateTime& date,
                                        const CancelToken* cancel)>
            linkTest;
        // Puts a text on the clipboard (main thread).
        std::function<void(const QString&)> copyText;
        // Reads the stored Link secret on the keyring's own thread, the keyring asking the person as
        // `asking` lets it; `done` gets the answer on the main thread, unless `context` is gone by then.
        std::function<void(QObject* context, Keychain::Asking asking, std::function<void(const Keychain::Found&)> done)>
            readSecret;
        // The "Screenshots" folders inside Dropbox's and iCloud Drive's folders, when those are found.
        std::function<std::optional<QString>()> dropboxFolder;
        std::function<std::optional<QString>()> icloudFolder;
        std::function<QDateTime()> now;
        // The event log.
        std::function<void(const QString& event, const QMap<QString, QString>& fields)> record;

        static Services system();
    };

    explicit WelcomeState(AppModel& model, Services services = Services::system(), QObject* parent = nullptr);
    ~WelcomeState() override;

    AppModel& model() const { return m_model; }

    WelcomePane pane() const { return m_pane; }
    const LinkTestPhase& linkTest() const { return m_linkTest; }
    const QString& linkSecret() const { return m_linkSecret; }
    const std::optional<QString>& dropboxFolder() const { return m_dropboxFolder; }
    const std::optional<QString>& icloudFolder() const { return m_icloudFolder; }
    const ShotPhase& shot() const { return m_shot; }
    // The height of the window's title strip and where its own buttons end, in points.
    qreal titleStrip() const { return m_titleStrip; }
    qreal lightsEnd() const { return m_lightsEnd; }
    // Stores a measured title strip: kept when between 20 and 60 points, else 28.
    void setTitleStrip(qreal measured);
    // Stores where the window's own buttons end: kept when between 20 and 160 points, else 60.
    void setLightsEnd(qreal measured);

    // Moves to a step: stores it as welcomeStep when that differs and records "welcome-step".
    // Moving to the step on screen does nothing.
    void go(WelcomePane step);
    // Moves by `count` steps (−1 Back, +1 Continue), clamped to the five steps.
    void move(int count);

    // Resets what must not survive a closed window, before the window is shown again: the secret
    // read again from the keyring once the Link step shows (its answer comes later, and typing
    // before it wins; a keyring whose unlock prompt was cancelled is not asked again by this), both
    // phases idle, the folders and the Photos access read again.
    void refresh();
    // Reads the Dropbox and iCloud Drive "Screenshots" folders again; publishes only a change.
    void refreshFolders();

    // Step one's test shot: a selection capture into the inbox; one at a time.
    void takeShot();
    // Step four's Link test with the Link settings and the secret as they are now; one at a time.
    // A successful test puts the picture's public address on the clipboard.
    void testLink();
    // The window closed: a Link test under way is stopped and its late answer changes nothing, not
    // the phase shown, not the clipboard.
    void forgetLinkTest();

    // The Link settings are complete and a secret is typed.
    bool linkReady() const;
    // The secret as typed; a keyring answer still on its way no longer counts.
    void setLinkSecret(const QString& secret);
    // The person acted on the secret field (clicked or typed in it): a keyring that stayed locked is
    // asked again.
    void linkSecretReached();

Q_SIGNALS:
    void paneChanged();
    void linkTestChanged();
    void linkSecretChanged();
    void foldersChanged();
    void shotChanged();
    void geometryChanged();
    // After any of the above.
    void changed();

private:
    void publish(void (WelcomeState::*signal)());
    void record(const QString& event, const QMap<QString, QString>& fields = {});
    void setShot(const ShotPhase& phase);
    void setLinkTest(const LinkTestPhase& phase);
    void showLinkSecret(const QString& secret);
    void readLinkSecret(Keychain::Asking asking);

    AppModel& m_model;
    Services m_services;
    WelcomePane m_pane = WelcomePane::welcome;
    LinkTestPhase m_linkTest;
    QString m_linkSecret;
    std::optional<QString> m_dropboxFolder;
    std::optional<QString> m_icloudFolder;
    ShotPhase m_shot;
    qreal m_titleStrip = 28;
    qreal m_lightsEnd = 78;
    // Each Link test carries the generation it started in; an answer from an older one is dropped.
    quint64 m_linkGeneration = 0;
    // Each read of the secret carries the number it was asked with; typing moves it on.
    quint64 m_secretQuestion = 0;
    bool m_secretAsked = false;  // read (or typed) since the window was shown
    bool m_secretLocked = false; // the keyring's last answer: it stayed locked
    std::shared_ptr<CancelToken> m_linkCancel;
    std::unique_ptr<SerialQueue> m_worker;
};
