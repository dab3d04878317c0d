/*
 * Logs the address's host and path, then parses it and shows the settings window or the welcome
 * tour according to its kind.
 */
#include "shell/DeepLinks.h"

#include "records/DeepLink.h"
#include "records/FlightRecorder.h"
#include "settings/SettingsWindow.h"
#include "welcome/WelcomeWindow.h"

namespace DeepLinks {

void open(const QUrl& address) {
    FlightRecorder::shared().record(QStringLiteral("deep-link"), {{QStringLiteral("host"), address.host()},
                                                                  {QStringLiteral("path"), address.path()}});
    const DeepLink link = DeepLink::parse(address);
    switch (link.kind()) {
    case DeepLink::Kind::Settings: {
        std::optional<SettingsPane> pane;
        // A missing name and one that matches no pane both leave this empty, so either opens the
        // general pane; Home passes nullopt instead.
        if (link.name()) pane = settingsPaneFromRaw(*link.name());
        SettingsWindow::shared().show(pane.value_or(SettingsPane::general));
        break;
    }
    case DeepLink::Kind::Welcome:
        // Without a name the tour gets nullopt, not a default step.
        WelcomeWindow::shared().show(link.name() ? welcomePaneNamed(*link.name()) : std::nullopt);
        break;
    case DeepLink::Kind::Log:
        SettingsWindow::shared().show(SettingsPane::log);
        break;
    case DeepLink::Kind::Home:
        SettingsWindow::shared().show(std::nullopt);
        break;
    }
}

} // namespace DeepLinks
