#pragma once

#include "intake/MacShortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

enum class SettingsPane;

// The help pages of the settings window: one per pane and one on Dropbox taking the screenshots
// first. Their paragraphs are key-sentence markup: key caps between "[[" and "]]", links as
// "[title](address)"; every link names a settings page by an address of the application's scheme.
enum class HelpTopic { general, capture, destinations, log, about, dropbox };

namespace HelpTopics {

// The topics in declaration order.
QList<HelpTopic> allCases();
// "general", "capture", "destinations", "log", "about", "dropbox".
QString rawValue(HelpTopic topic);
// Exactly the six raw values (case matters); anything else gives nothing.
std::optional<HelpTopic> fromRaw(const QString& raw);
// The topic of a pane (the one of the same raw value).
HelpTopic of(SettingsPane pane);

// "How <pane label> works", or the Dropbox topic's own title.
QString title(HelpTopic topic);
// The paragraphs, built anew for `desktop`: the Capture topic names the desktop's screenshot keys
// as `keys` and `window` give them (those whose shots are caught), and the General topic names the
// panel item where the desktop shows one.
QStringList paragraphs(HelpTopic topic, const MacShortcuts::Map& keys, const std::optional<KeyCombo>& window = std::nullopt,
                       const DesktopTraits& desktop = DesktopTraits{});
// The same with the keys and the desktop read now.
QStringList paragraphs(HelpTopic topic);

// What a link clicked in a help page does.
struct LinkRoute {
    enum class Kind {
        page,     // switch the settings window to `pane` and close the page
        deepLink, // another address of the application's scheme: the application opens it
        browser,  // a web address (http, https): the desktop's browser
        refuse,   // anything else: nothing happens
    };
    Kind kind = Kind::refuse;
    std::optional<SettingsPane> pane;
    bool operator==(const LinkRoute&) const = default;
};
// An address of the application's scheme (exactly) whose last path component names a pane is a
// page switch; any other address of that scheme a deep link; http and https addresses with a host
// go to the browser; the rest is refused.
LinkRoute route(const QUrl& address);

} // namespace HelpTopics
