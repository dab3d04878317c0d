#include "shell/WindowWiring.h"

#include "card/CardController.h"
#include "deck/DeckQuestion.h"
#include "deck/Links.h"
#include "delivery/Clipboard.h"
#include "model/AppModel.h"
#include "model/WindowRequests.h"
#include "platform/ScreenshotPortal.h"
#include "reports/ReportWindow.h"
#include "reports/Reports.h"
#include "settings/SettingsWindow.h"
#include "shell/DeepLinks.h"
#include "shell/ShowAbove.h"
#include "updates/UpdatesCard.h"
#include "welcome/WelcomeWindow.h"

#include <QApplication>
#include <QPointer>

namespace WindowWiring {

namespace {

// A capture the person asked for failed: said in a window of its own, as a desktop without a tray
// (GNOME) shows nothing else. It comes up above the other windows without taking the keyboard from
// the one being typed in. One at a time: a later failure takes the place of the one still up.
void sayCaptureFailed(const QString& failure) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    static QPointer<DeckQuestion> shown;
    if (shown) shown->close();
    DeckQuestion* notice = captureFailedNotice(failure);
    notice->setWindowFlag(Qt::WindowStaysOnTopHint);
    ShowAbove::show(notice);
    shown = notice;
}

} // namespace

DeckQuestion* captureFailedNotice(const QString& failure) {
    auto* notice = new DeckQuestion(nullptr, QStringLiteral("Capture Failed"), failure);
    notice->setObjectName(QStringLiteral("capture-failed"));
    notice->setWindowTitle(QStringLiteral("Capture Failed"));
    // The words can be selected and copied; a command they ask for is copied by a button.
    notice->setInformativeSelectable(true);
    if (const QString command = ScreenshotPortal::commandIn(failure); !command.isEmpty())
        notice->addAction(QStringLiteral("Copy Command"), [command] { Clipboard::copyText(command); });
    notice->addButton(QStringLiteral("OK"), DeckQuestion::Role::reject);
    return notice;
}

void install() {
    WindowRequests::Answers answers;
    answers.showSettings = [](std::optional<SettingsPane> pane, const QString& section,
                              std::optional<HelpTopic> help) {
        SettingsWindow::shared().show(pane, section);
        if (help) SettingsWindow::shared().state().setHelp(*help);
    };
    answers.settingsWindow = [] { return SettingsWindow::shared().window(); };
    answers.showWelcome = [](std::optional<WelcomePane> step) { WelcomeWindow::shared().show(step); };
    answers.reportProblem = [] { ReportProblem::show(Reports::config()); };
    answers.updatesCard = [](QWidget* parent) -> QWidget* { return new UpdatesCard(parent); };
    answers.openLink = [](const QUrl& address) { DeepLinks::open(address); };
    answers.destinationSection = [](DestinationKind kind) { return SettingsWindow::destinationSection(kind); };
    answers.sayCaptureFailed = sayCaptureFailed;
    // A widget application shows the floating card; anything else keeps the windowless one.
    answers.makeCard = []() -> ShotCard* {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
        return new CardController(Clock::system(), Scheduler::main(), CardController::Services::of(AppModel::shared()));
    };
    WindowRequests::install(std::move(answers));
    Links::setOwnSchemeHandler([](const QUrl& address) { DeepLinks::open(address); });
}

} // namespace WindowWiring
