#pragma once

#include "model/HelpTopic.h"
#include "model/SettingsPane.h"
#include "model/WelcomePane.h"
#include "records/SettingsRecords.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;
class ShotCard;

// What the model and a window may ask of a window they do not know: the settings window, the
// welcome tour, the problem report, the About page's updates card, an address of the
// application's own scheme, and the notice of a failed capture. The shell installs the answers when it wires the windows to the model;
// until then (a program or a test without the shell) each request does nothing. Main thread only.
namespace WindowRequests {

struct Answers {
    // The settings window at `pane` (its current one when nothing), at `section` of the page when
    // not empty, with the help sheet `help` open when given.
    std::function<void(std::optional<SettingsPane> pane, const QString& section, std::optional<HelpTopic> help)>
        showSettings;
    // The settings window; nothing before its first show.
    std::function<QWidget*()> settingsWindow;
    // The welcome tour, at `step` when given.
    std::function<void(std::optional<WelcomePane> step)> showWelcome;
    // The problem report window.
    std::function<void()> reportProblem;
    // The updates card of the About page, made as a child of `parent`; nothing without an updater.
    std::function<QWidget*(QWidget* parent)> updatesCard;
    // Opens an address of the application's own scheme.
    std::function<void(const QUrl& address)> openLink;
    // The floating card, made once for the model; nothing leaves the model its windowless card.
    std::function<ShotCard*()> makeCard;
    // The section of the Destinations page that sets up `kind`.
    std::function<QString(DestinationKind kind)> destinationSection;
    // Says that a capture the person asked for failed, with `failure` (the capture's name and the
    // reason), where the person looks: a window of its own, as a desktop without a tray shows
    // nothing else.
    std::function<void(const QString& failure)> sayCaptureFailed;
};

// Replaces the installed answers.
void install(Answers answers);
// The answers installed now (a copy, to put back later).
Answers installed();

void showSettings(std::optional<SettingsPane> pane = std::nullopt, const QString& section = {},
                  std::optional<HelpTopic> help = std::nullopt);
QWidget* settingsWindow();
void showWelcome(std::optional<WelcomePane> step = std::nullopt);
void reportProblem();
QWidget* updatesCard(QWidget* parent);
void openLink(const QUrl& address);
QString destinationSection(DestinationKind kind);
ShotCard* makeCard();
void sayCaptureFailed(const QString& failure);

} // namespace WindowRequests
