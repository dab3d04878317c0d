#include "shell/AppDelegate.h"
#include "shell/WindowWiring.h"

#include "platform/ResidentMemory.h"
#include "intake/Capture.h"

#include "menu/StatusMenu.h"
#include "platform/DisplayPlatform.h"
#include "platform/Pasteboard.h"
#include "platform/PreferencesDomain.h"
#include "records/Branding.h"
#include "records/Build.h"
#include "records/FlightRecorder.h"
#include "records/Paths.h"
#include "reports/ReportWindow.h"
#include "reports/ReportToken.h"
#include "reports/Reports.h"
#include "model/SettingsUpdateResume.h"
#include "settings/SettingsWindow.h"
#include "model/UpdateHooks.h"
#include "model/AppModel.h"
#include "shell/DeepLinks.h"
#include "shell/LegacyIdentity.h"
#include "shell/SignalPipe.h"
#include "shell/SingleInstance.h"
#include "model/TextReadout.h"
#include "welcome/WelcomeWindow.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The first visible window of the application: not the status icon, a menu or a tool tip; with
// `takesKeyboard`, not a tool window either (the card never takes the keyboard).
QWidget* visibleWindow(bool takesKeyboard) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || !window->isWindow()) continue;
        // Menus and tool tips come and go; the status icon's own window (embedded in the panel's
        // system tray) is the icon, not a window of the application.
        const Qt::WindowType type = window->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        if (takesKeyboard && type == Qt::Tool) continue;
        if (window->inherits("QSystemTrayIconSys") || window->inherits("MarkDropView")) continue;
        return window;
    }
    return nullptr;
}

// The updater of this process: the copy it starts after an update is handed the report token.
UpdateController::Environment updateEnvironment() {
    UpdateController::Environment e = UpdateController::environment();
    e.handOver = [] { return ReportToken::handOver(); };
    return e;
}

} // namespace

AppDelegate::AppDelegate(QStringList arguments, QObject* parent)
    : QObject(parent), m_arguments(std::move(arguments)),
      m_updates(std::make_unique<UpdateController>(updateEnvironment())) {
    WindowWiring::install();
    installRealSteps();
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::installRealSteps() {
    m_steps.legacyKeys = [] {
        return PreferencesDomain::current().copyKeyList(LegacyIdentity::earlierDomain);
    };
    m_steps.adoptLegacy = [](const QStringList& domains) {
        LegacyIdentity::adopt(domains, [](const QString& event, const FlightRecorder::Fields& fields) {
            FlightRecorder::shared().record(event, fields);
        });
    };
    m_steps.recordLaunch = [] {
        FlightRecorder::shared().record(
            QStringLiteral("launch"),
            {{QStringLiteral("version"), Branding::version()},
             {QStringLiteral("build"), Build::sha()},
             {QStringLiteral("bundle"),
              Branding::bundleIdentifier.isEmpty() ? QStringLiteral("?") : Branding::bundleIdentifier}});
        if (DisplayPlatform::nativeWayland())
            FlightRecorder::shared().record(QStringLiteral("wayland-native"),
                                            {{QStringLiteral("limits"), DisplayPlatform::nativeWaylandLimits()}});
    };
    m_steps.startModel = [] {
        AppModel& model = AppModel::shared();
        // Once nothing is under way any more, what the work freed goes back to the system.
        QObject::connect(&model, &AppModel::busyChanged, &model, [&model] {
            if (model.busy() == 0) ResidentMemory::shared().workEnded();
        });
        model.followKeyring();
        model.start();
    };
    m_steps.watchSignals = [this] {
        // The quit steps run on the main thread; should it be held up, the quit still ends the
        // process a little later, without them. What was on its way then is noted as the quit's,
        // so that the next start logs it as unfinished.
        m_signalSources = new SignalPipe(this, [journal = AppModel::shared().journal()](int signal) {
            if (journal) journal->quitForced();
            FlightRecorder::Fields fields;
            if (signal) fields.insert(QStringLiteral("signal"), QString::number(signal));
            FlightRecorder::shared().record(QStringLiteral("quit-forced"), fields);
            FlightRecorder::shared().flush();
            ::_exit(0);
        });
        connect(m_signalSources, &SignalPipe::arrived, this, &AppDelegate::signalArrived);
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            m_signalSources->watch(signal);
    };
    m_steps.makeStatusMenu = [this] { m_statusMenu = std::make_unique<StatusMenu>(AppModel::shared()); };
    m_steps.applyAppearance = [] { AppModel::shared().applyAppearance(); };
    m_steps.openURL = [](const QUrl& url) { DeepLinks::open(url); };
    m_steps.startUpdates = [this] { startUpdates(AppModel::shared()); };
    m_steps.resumeSettings = [] {
        SettingsUpdateResume::folder() = Paths::support();
        SettingsUpdateResume::restore([](const QString& name) {
            SettingsWindow::shared().show(settingsPaneFromRaw(name).value_or(SettingsPane::general));
        });
    };
    m_steps.runSwitch = [this](const SwitchStep& step) { runSwitch(step); };
    m_steps.settings = [] { return AppModel::shared().settings(); };
    m_steps.quitPatience = [this] {
        if (m_signalSources) m_signalSources->startPatience();
    };
    m_steps.quitting = [] {
        // A capture still under way (a selection waiting for the person, a portal's dialog) ends
        // with the application, with the grabber it started.
        Capture::endAll();
        AppModel::shared().quitting();
        // Also on a signal's road, which ends the process without the application's own quit.
        Pasteboard::general().quitting();
    };
    m_steps.record = [](const QString& event, const FlightRecorder::Fields& fields) {
        FlightRecorder::shared().record(event, fields);
    };
    m_steps.exit = [](int status) {
        FlightRecorder::shared().flush();
        std::fflush(stdout);
        ::_exit(status);
    };
}

void AppDelegate::didFinishLaunching() {
    // 1. The earlier identity, when its preference domain holds anything.
    if (!m_steps.legacyKeys().isEmpty()) m_steps.adoptLegacy({LegacyIdentity::earlierDomain});
    // 2 - 6.
    m_steps.recordLaunch();
    m_steps.startModel();
    m_steps.watchSignals();
    m_steps.makeStatusMenu();
    m_steps.applyAppearance();
    // 7. Links that came during the launch.
    m_launched = true;
    const QList<QUrl> pending = m_pendingURLs;
    m_pendingURLs.clear();
    for (const QUrl& url : pending)
        m_steps.openURL(url);
    // 8 - 10.
    m_steps.startUpdates();
    m_steps.resumeSettings();
    const AppSettings settings = m_steps.settings();
    for (const SwitchStep& step :
         SwitchPlan::plan(m_arguments, settings.hasSeenWelcome, settings.welcomeStep, QDir::homePath()))
        m_steps.runSwitch(step);
    // Switches that later launches handed over during the launch.
    const QList<QStringList> handed = m_pendingSwitches;
    m_pendingSwitches.clear();
    for (const QStringList& arguments : handed)
        runHandedSwitches(arguments);
}

void AppDelegate::handleSwitches(const QStringList& arguments) {
    if (m_launched)
        runHandedSwitches(arguments);
    else
        m_pendingSwitches << arguments;
}

void AppDelegate::runHandedSwitches(const QStringList& arguments) {
    // As a launch of its own, except that the tour never opens unasked and the text is read by the
    // later process itself.
    for (const SwitchStep& step :
         SwitchPlan::plan(QStringList{QString()} + arguments, true, 0, QDir::homePath()))
        if (step.kind != SwitchStep::Kind::readText) m_steps.runSwitch(step);
}

void AppDelegate::handleURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty()) return;
    if (m_launched)
        m_steps.openURL(url);
    else
        m_pendingURLs << url;
}

bool AppDelegate::hasVisibleWindows() {
    return visibleWindow(false) != nullptr;
}

void AppDelegate::reopen() {
    // Without a window, the settings window opens. With one open, perhaps covered by others, the
    // launch brings it to the front with the keyboard: the settings window, else the tour, else the
    // first other window of ours that takes the keyboard (never the card).
    const QWidget* settings = SettingsWindow::shared().window();
    if (!hasVisibleWindows() || (settings && settings->isVisible())) {
        SettingsWindow::shared().show(std::nullopt);
    } else if (WelcomeWindow::shared().isVisible()) {
        WelcomeWindow::shared().show(std::nullopt);
    } else if (QWidget* window = visibleWindow(true)) {
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
    }
}

bool AppDelegate::eventFilter(QObject* object, QEvent* event) {
    // Qt answers a quit request by closing every visible window first, and never finishes when a
    // window stays visible after its close, as the status icon's window in an X system tray does.
    // The application's windows need no closing: leave the event loop at once, and the normal quit
    // follows.
    if (event->type() == QEvent::Quit && object == QCoreApplication::instance()) {
        QCoreApplication::exit(0);
        return true;
    }
    return QObject::eventFilter(object, event);
}

void AppDelegate::willTerminate() {
    if (m_quit) return;
    m_quit = true;
    Q_EMIT quitBegins();
    m_steps.quitPatience();
    m_steps.quitting();
    m_steps.record(QStringLiteral("quit"), {});
    FlightRecorder::shared().flush();
}

void AppDelegate::holdLaunchesWhileQuitting(SingleInstance& instance) {
    connect(this, &AppDelegate::quitBegins, &instance, &SingleInstance::close);
    instance.setQuitting([] { return SignalPipe::signalled(); });
}

void AppDelegate::signalArrived(int signal) {
    if (m_quit) return;
    m_quit = true;
    Q_EMIT quitBegins();
    m_steps.record(QStringLiteral("signal"), {{QStringLiteral("signal"), QString::number(signal)}});
    m_steps.quitting();
    m_steps.record(QStringLiteral("quit"), {});
    m_steps.exit(0);
}

void AppDelegate::runSwitch(const SwitchStep& step) {
    using Kind = SwitchStep::Kind;
    using Phase = ReportProblem::Phase;
    switch (step.kind) {
    case Kind::settings:
    case Kind::pane:
        SettingsWindow::shared().show(step.pane.value_or(SettingsPane::general));
        break;
    case Kind::welcomeHeight:
        WelcomeWindow::photographHeight() = step.number;
        break;
    case Kind::welcome:
        WelcomeWindow::shared().show(step.step.value_or(WelcomePane::welcome));
        break;
    case Kind::demoCard:
        AppModel::shared().demoCard();
        break;
    case Kind::readText: {
        const QString path = step.text;
        QTimer::singleShot(0, this, [this, path] { readText(path); });
        break;
    }
    case Kind::reportText:
        Reports::reviewText() = step.text;
        break;
    case Kind::report:
        ReportProblem::show(Reports::config());
        break;
    case Kind::reportSent:
        ReportProblem::show(Reports::config(), Phase{Phase::Kind::sent, step.text, {}});
        break;
    case Kind::reportEmailed:
        ReportProblem::show(Reports::config(), Phase{Phase::Kind::emailed, step.text, {}});
        break;
    case Kind::reportFailed:
        ReportProblem::show(Reports::config(), Phase{Phase::Kind::failed, step.text, {}});
        break;
    case Kind::previewUpdateWindow:
        m_updates->driver().preview(step.text, step.notes);
        break;
    case Kind::previewUpdateAvailable:
        previewUpdateAvailable(step.text);
        break;
    case Kind::capture:
        if (step.mode) AppModel::shared().hotKeys().press(*step.mode);
        break;
    case Kind::pasteOther:
        AppModel::shared().hotKeys().pressOther();
        break;
    }
}

// The text-reading diagnostic, then the normal quit.
void AppDelegate::readText(const QString& path) {
    TextReadout::run(path, this, [] { QCoreApplication::quit(); });
}

void AppDelegate::previewUpdateAvailable(const QString& version) {
    m_updates->onChange = nullptr;
    AppModel& model = AppModel::shared();
    UpdateStatus status = model.updateStatus();
    status.canUpdate = true;
    status.lastChecked = QDateTime::currentDateTimeUtc();
    status.availability = UpdateAvailability::available(version);
    model.setUpdateStatus(status);
    if (!UpdateHooks::current()) {
        UpdateHooks inert;
        inert.automaticChecks = [] { return true; };
        inert.setAutomaticChecks = [](bool) {};
        inert.automationChanged = [](const AppSettings&) {};
        inert.checkNow = [] {};
        inert.install = [] {};
        UpdateHooks::current() = inert;
    }
}

void AppDelegate::startUpdates(AppModel& model) {
    QPointer<AppModel> weakModel(&model);
    m_updates->onChange = [weakModel](const UpdateStatus& status) {
        if (weakModel) weakModel->setUpdateStatus(status);
    };
    m_updates->start();
    model.setUpdateStatus(m_updates->status());
    // Only a copy that may replace itself wires the updater to the model.
    if (!m_updates->canUpdate()) return;
    m_updates->migrateCombinedSwitch(model);
    m_updates->applyAutomation(model.settings());
    QPointer<AppDelegate> self(this);
    UpdateHooks hooks;
    hooks.automaticChecks = [self] { return self && self->m_updates->automaticChecks(); };
    hooks.setAutomaticChecks = [self](bool on) {
        if (self) self->m_updates->setAutomaticChecks(on);
    };
    hooks.automationChanged = [self](const AppSettings& settings) {
        if (self) self->m_updates->applyAutomation(settings);
    };
    hooks.checkNow = [self] {
        if (self) self->m_updates->checkQuietly();
    };
    hooks.install = [self] {
        if (self) self->m_updates->install();
    };
    UpdateHooks::current() = hooks;
    m_updates->readFeedQuietlyAfterLaunch();
}
