/*
 * Passes each request on to the function installed for it. An unset function makes the request do
 * nothing, or give null or an empty string, so callers must expect those results.
 */
#include "model/WindowRequests.h"

namespace WindowRequests {

namespace {
// Built at first use, so a request made before install() finds an empty record.
Answers& answers() {
    static Answers all;
    return all;
}
} // namespace

// Replaces the whole record: a function left unset in `given` is unset afterwards, not kept from
// before.
void install(Answers given) { answers() = std::move(given); }

Answers installed() { return answers(); }

void showSettings(std::optional<SettingsPane> pane, const QString& section, std::optional<HelpTopic> help) {
    if (answers().showSettings) answers().showSettings(pane, section, help);
}

QWidget* settingsWindow() { return answers().settingsWindow ? answers().settingsWindow() : nullptr; }

void showWelcome(std::optional<WelcomePane> step) {
    if (answers().showWelcome) answers().showWelcome(step);
}

void reportProblem() {
    if (answers().reportProblem) answers().reportProblem();
}

QWidget* updatesCard(QWidget* parent) { return answers().updatesCard ? answers().updatesCard(parent) : nullptr; }

void openLink(const QUrl& address) {
    if (answers().openLink) answers().openLink(address);
}

ShotCard* makeCard() { return answers().makeCard ? answers().makeCard() : nullptr; }

void sayCaptureFailed(const QString& failure) {
    if (answers().sayCaptureFailed) answers().sayCaptureFailed(failure);
}

QString destinationSection(DestinationKind kind) {
    return answers().destinationSection ? answers().destinationSection(kind) : QString();
}

} // namespace WindowRequests
