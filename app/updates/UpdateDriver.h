#pragma once

#include "updates/UpdateSession.h"
#include "updates/Updater.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// The updater's user driver: turns each of the updater's calls into a change of the session the
// update window shows, keeps the updater's pending replies until the person answers through the
// window's buttons, hands a background-downloaded update to the idle installer when automatic
// installation is on, and records events. Main thread.
class UpdateDriver : public QObject, public UpdaterUserDriver {
    Q_OBJECT
public:
    explicit UpdateDriver(QObject* parent = nullptr);
    ~UpdateDriver() override;

    UpdateSession& session() { return m_session; }

    // Set by the update controller: its Install action, and its effective install switch.
    std::function<void()> retry = [] {};
    std::function<bool()> installsAutomatically = [] { return false; };

    bool installChosen() const { return m_installChosen; }
    bool personAsked() const { return m_personAsked; }
    bool hasFoundReply() const { return bool(m_foundReply); }
    bool hasCancel() const { return bool(m_cancel); }
    bool hasAcknowledge() const { return bool(m_acknowledge); }
    // Whether the window is on screen (also without a widget application, where it is not drawn).
    bool isShown() const { return m_shown; }

    void chooseInstall();
    void resetForNewSession();
    void show();
    // Moves and shortens the window so that it lies inside its screen's visible part.
    void fitOnScreen();
    // The update window, once shown in a widgets application; null before.
    QWidget* window() const { return m_window; }
    // The window's close button: answers by stage and keeps the window (false).
    bool windowShouldClose();
    // Stages the window for the preview switch, without an updater.
    void preview(const QString& stage, const std::optional<QString>& notesFile);

    // UpdaterUserDriver
    void showUpdatePermissionRequest(std::function<void(bool)> reply) override;
    void showUserInitiatedUpdateCheck(Action cancel) override;
    void showUpdateFound(const UpdateItem& item, State state, Reply reply) override;
    void showUpdateReleaseNotes(const QByteArray& data) override;
    void showUpdateReleaseNotesFailedToDownload(const UpdateError& error) override;
    void showUpdateNotFound(const UpdateError& error, Action acknowledge) override;
    void showUpdaterError(const UpdateError& error, Action acknowledge) override;
    void showDownloadInitiated(Action cancel) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 bytes) override;
    void showDownloadDidReceiveData(quint64 bytes) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double fraction) override;
    void showReadyToInstallAndRelaunch(Reply reply) override;
    void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledge) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

private:
    void later();
    void cancelRun();
    void close();
    void tryAgain();
    void hide();
    void answerFound(Choice choice);
    void redraw();

    UpdateSession m_session;
    std::optional<Reply> m_foundReply;
    std::optional<Action> m_cancel;
    std::optional<Action> m_acknowledge;
    bool m_installChosen = false;
    bool m_personAsked = false;
    bool m_shown = false;
    QPointer<QWidget> m_window;
};
