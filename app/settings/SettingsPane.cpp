/*
 * Converts panes to raw strings and back. The reverse lookup runs each listed pane through the
 * forward switch and compares, so the strings are written once and the two directions cannot
 * disagree.
 */
#include "settings/SettingsPane.h"

#include <array>

namespace {
// A pane missing here would still have a raw value but could not be found from it.
constexpr std::array<SettingsPane, 5> panes{SettingsPane::general, SettingsPane::capture,
                                            SettingsPane::destinations, SettingsPane::log,
                                            SettingsPane::about};
}

QString rawValue(SettingsPane pane) {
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

std::optional<SettingsPane> settingsPaneFromRaw(const QString& raw) {
    for (SettingsPane pane : panes)
        if (rawValue(pane) == raw) return pane;
    return std::nullopt;
}
