#pragma once

#include "records/FlightRecorder.h"
#include "shell/SwitchPlan.h"
#include "updates/UpdateController.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppModel;
class SignalPipe;
class SingleInstance;
class StatusMenu;

// Starts and stops the application: the launch in its fixed order, the command-line switches,
// deep links that arrive before and after the launch, the termination signals, the normal quit and
// the reopen request. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The steps of the launch, each one replaceable (tests put recording stand-ins in place).
    struct Steps {
        std::function<QStringList()> legacyKeys; // keys of the earlier domain
        std::function<void(const QStringList& domains)> adoptLegacy;
        std::function<void()> recordLaunch;
        std::function<void()> startModel;
        std::function<void()> watchSignals;
        std::function<void()> makeStatusMenu;
        std::function<void()> applyAppearance;
        std::function<void(const QUrl&)> openURL;
        std::function<void()> startUpdates;
        std::function<void()> resumeSettings;
        std::function<void(const SwitchStep&)> runSwitch;
        std::function<AppSettings()> settings; // the model's settings
        std::function<void()> quitPatience;    // holds the normal quit to the signal's bound
        std::function<void()> quitting;        // the model's quit steps
        std::function<void(const QString& event, const FlightRecorder::Fields&)> record;
        std::function<void(int status)> exit; // ends the process at once
    };

    explicit AppDelegate(QStringList arguments, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The real steps; the constructor starts from them.
    Steps& steps() { return m_steps; }

    void didFinishLaunching();
    // An address of the application's scheme, from another process or the arguments. Queued until
    // the launch has finished; opened at once afterwards. Text that is no address is ignored.
    void handleURL(const QString& text);
    // Another launch without an address or switches: the settings window when no window is visible;
    // otherwise the window open (the settings window first) raised and given the keyboard.
    void reopen();
    // The switches of another launch (its arguments after the program), carried out as at launch,
    // without opening the tour unasked and without reading text. Queued until the launch has
    // finished.
    void handleSwitches(const QStringList& arguments);
    // True when a window of the application is visible: not the status icon, a menu or a tool tip.
    static bool hasVisibleWindows();
    // The normal quit: held to the same bound as a signal's (SignalPipe::quitPatienceMs), after
    // which the process ends without the steps that remain.
    void willTerminate();
    // SIGTERM, SIGHUP or SIGINT arrived: the quit steps, then the end of the process with status 0.
    void signalArrived(int signal);

    bool launched() const { return m_launched; }

    // A quitting copy takes no launch it would drop: once the quit begins, or a termination signal
    // has come, a launch that comes waits for this process to end and then runs in its place.
    void holdLaunchesWhileQuitting(SingleInstance& instance);

Q_SIGNALS:
    // The quit begins (normal or by a signal): from here on no later launch is taken.
    void quitBegins();

public:
    UpdateController& updates() { return *m_updates; }

    // Carries out one switch step (the real runSwitch).
    void runSwitch(const SwitchStep& step);
    // The update-state preview of "--preview-update-available".
    void previewUpdateAvailable(const QString& version);
    // Wires the update controller to the model and the update hooks.
    void startUpdates(AppModel& model);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void readText(const QString& path);
    void runHandedSwitches(const QStringList& arguments);
    void installRealSteps();

    QStringList m_arguments;
    Steps m_steps;
    std::unique_ptr<StatusMenu> m_statusMenu;
    SignalPipe* m_signalSources = nullptr;
    std::unique_ptr<UpdateController> m_updates;
    bool m_launched = false;
    QList<QUrl> m_pendingURLs;
    QList<QStringList> m_pendingSwitches;
    bool m_quit = false;
};
