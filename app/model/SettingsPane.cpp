/*
 * Gives each settings pane its raw name, label, symbol and footer line through switches over the
 * enum. allCases() and settingsPaneFromRaw() both walk the `panes` array, so a pane has to be in
 * the array as well as in the switches to be listed and found by name.
 */
#include "model/SettingsPane.h"

#include "platform/PlatformWords.h"
#include "records/Branding.h"

#include <array>

namespace {
// The order here is the order allCases() returns. When adding a pane, raise the size and add the
// entry together: a size of 6 with five entries would compile and fill the gap with a second
// `general`, the enumerator with value 0.
constexpr std::array<SettingsPane, 5> panes{SettingsPane::general, SettingsPane::capture,
                                            SettingsPane::destinations, SettingsPane::log,
                                            SettingsPane::about};
}

QString rawValue(SettingsPane pane) {
    // There is no default case, which lets a compiler warn when a new pane lacks its text. The
    // return after the switch serves values outside the enum.
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("general");
    case SettingsPane::capture:
        return QStringLiteral("capture");
    case SettingsPane::destinations:
        return QStringLiteral("destinations");
    case SettingsPane::log:
        return QStringLiteral("log");
    case SettingsPane::about:
        return QStringLiteral("about");
    }
    return {};
}

// Compares against rawValue() so that the names are spelled in one place: "log" gives
// SettingsPane::log, while "Log" matches nothing.
std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw) {
    for (SettingsPane pane : panes)
        if (rawValue(pane) == raw) return pane;
    return std::nullopt;
}

namespace SettingsPanes {

QList<SettingsPane> allCases() {
    return {panes.begin(), panes.end()};
}

// Labels are for display and can't be turned back into a pane: the log pane is "Shot Log" here but
// "log" as a raw name.
QString label(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("General");
    case SettingsPane::capture:
        return QStringLiteral("Capture");
    case SettingsPane::destinations:
        return QStringLiteral("Destinations");
    case SettingsPane::log:
        return QStringLiteral("Shot Log");
    case SettingsPane::about:
        return QStringLiteral("About");
    }
    return {};
}

QString symbol(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return QStringLiteral("gearshape");
    case SettingsPane::capture:
        return QStringLiteral("camera.viewfinder");
    case SettingsPane::destinations:
        return QStringLiteral("arrow.triangle.branch");
    case SettingsPane::log:
        return QStringLiteral("list.bullet.rectangle");
    case SettingsPane::about:
        return QStringLiteral("info.circle");
    }
    return {};
}

// The two lines that mention "this computer" go through PlatformWords::say(); the others are used
// as written.
QString blurb(SettingsPane pane) {
    const QString& name = Branding::productName;
    switch (pane) {
    case SettingsPane::general:
        return PlatformWords::say(QStringLiteral("How ") + name +
                                  QStringLiteral(" sits on this computer, and how the card behaves."));
    case SettingsPane::capture:
        return QStringLiteral("How ") + name +
               QStringLiteral(" catches your screenshots, and optional extra shortcuts.");
    case SettingsPane::destinations:
        return QStringLiteral("Where a screenshot can go, and which places the card starts with.");
    case SettingsPane::log:
        return PlatformWords::say(
            QStringLiteral("Every screenshot routed on this computer, and a way to send one again."));
    case SettingsPane::about:
        return QStringLiteral("This build, updates, its data on disk, and where to find Orvane.");
    }
    return {};
}

} // namespace SettingsPanes
