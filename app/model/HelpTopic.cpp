/*
 * Supplies the help texts of the settings pages and decides where a clicked link leads. Topics and
 * settings panes are matched through their raw names, which is how of() and title() get from one
 * to the other. paragraphs() builds the text from the product name, the shortcuts and the traits
 * of the desktop, and puts in links made by page(). route() is the other end of those links: it
 * reads the pane's name back out of the address.
 */
#include "model/HelpTopic.h"

#include "intake/ScreencaptureDefaults.h"
#include "platform/PlatformWords.h"
#include "records/Branding.h"
#include "model/SettingsPane.h"

namespace HelpTopics {

namespace {

// Makes a Markdown link that route() can take apart again: the pane's raw name is the last path
// segment, and "settings" stands in the host's place. The arg() call with three values replaces
// all the markers in one pass, so a percent sign inside a title is not taken for a marker.
QString page(const QString& title, SettingsPane pane) {
    return QStringLiteral("[%1](%2://settings/%3)").arg(title, Branding::urlScheme(), rawValue(pane));
}

} // namespace

// fromRaw() searches this list, so a topic left out of it could not be found by its name.
QList<HelpTopic> allCases() {
    return {HelpTopic::general, HelpTopic::capture, HelpTopic::destinations,
            HelpTopic::log,     HelpTopic::about,   HelpTopic::dropbox};
}

// Apart from dropbox, these names must equal the raw names of the settings panes, because of() and
// title() convert through them. Changing one here means changing the pane's name too.
QString rawValue(HelpTopic topic) {
    switch (topic) {
    case HelpTopic::general:
        return QStringLiteral("general");
    case HelpTopic::capture:
        return QStringLiteral("capture");
    case HelpTopic::destinations:
        return QStringLiteral("destinations");
    case HelpTopic::log:
        return QStringLiteral("log");
    case HelpTopic::about:
        return QStringLiteral("about");
    case HelpTopic::dropbox:
        return QStringLiteral("dropbox");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new topic has no case.
    return {};
}

// The comparison is exact and case-sensitive: "log" gives HelpTopic::log, while "Log" gives
// nothing.
std::optional<HelpTopic> fromRaw(const QString& raw) {
    for (const HelpTopic topic : allCases())
        if (rawValue(topic) == raw) return topic;
    return std::nullopt;
}

// The result is dereferenced unchecked, so every pane needs a topic with the same raw name; add
// the topic together with the pane.
HelpTopic of(SettingsPane pane) {
    return *fromRaw(::rawValue(pane));
}

QString title(HelpTopic topic) {
    // Answered before the lookup below, which dereferences the pane it finds and so needs a topic
    // that has one.
    if (topic == HelpTopic::dropbox) return QStringLiteral("Dropbox is taking your screenshots first");
    // For HelpTopic::log the raw name "log" finds the pane, and its label goes between "How " and
    // " works".
    const std::optional<SettingsPane> pane = settingsPaneFromRaw(rawValue(topic));
    return QStringLiteral("How ") + SettingsPanes::label(*pane) + QStringLiteral(" works");
}

QStringList paragraphs(HelpTopic topic, const MacShortcuts::Map& keys, const std::optional<KeyCombo>& window,
                       const DesktopTraits& desktop) {
    const QString& name = Branding::productName;
    using PlatformWords::say;
    // The texts describe behaviour that is carried out elsewhere, so a change to it, such as when
    // the clipboard is copied, has to be repeated here by hand.
    switch (topic) {
    case HelpTopic::general:
        return {
            say("Appearance changes every " + name +
                " window at once. Match System follows the computer's own light or dark setting."),
            say(QStringLiteral("Show in the taskbar and the app switcher is one switch because the system treats the "
                               "two as one: an app is in both or in neither.") +
                (desktop.panelItemShown() ? QStringLiteral(" The panel item stays either way.") : QString())),
            QStringLiteral(
                "The card after a shot waits the number of seconds you set, then sends. Moving the "
                "mouse over it holds it; clicking its picture pins it until you press Send."),
        };
    // The braces limit the scope of `out`: without them the later case labels would jump past its
    // initialization, which does not compile.
    case HelpTopic::capture: {
        // An empty keysTakeNothing() means the usual shortcuts can be named, followed by
        // someKeysLost() if that has something to say. Otherwise its sentence comes first and the
        // text speaks of the Extra Shortcuts instead. Both the map and the window shortcut go
        // through caught() before they are named.
        QStringList out{
            desktop.keysTakeNothing().isEmpty()
                ? say("Nothing changes about how you take a screenshot: your shortcuts (" +
                      MacShortcuts::trio(MacShortcuts::caught(keys, desktop), MacShortcuts::caught(window, desktop)) +
                      ") stay exactly as they are; " + name +
                      " catches the picture the moment the computer makes it and shows the card.") +
                      (desktop.someKeysLost().isEmpty() ? QString() : QLatin1Char(' ') + desktop.someKeysLost())
                : desktop.keysTakeNothing() + QLatin1Char(' ') + name +
                      " catches what its Extra Shortcuts take the moment the computer makes the picture, and "
                      "shows the card.",
            say(QStringLiteral(
                "Catch the computer's screenshots is the whole feature. Turn it off and the computer saves "
                "screenshots where it did before, with no card.")),
        };
        // The thumbnail's switch is offered only where the screenshot program floats one.
        if (ScreencaptureDefaults::floatsThumbnail())
            out << say(QStringLiteral(
                "The computer's own floating thumbnail stays hidden so only the card appears. Show it "
                "again here if you miss it."));
        // Added after the thumbnail paragraph to keep that one third: the topic has five
        // paragraphs with it and four without.
        out << QStringList{
            say(QStringLiteral(
                "Extra shortcuts are optional: the same three captures on keys of your own, run "
                "through the computer's own screenshot tool. Pick keys the computer does not already "
                "hold.")),
            "Where the files go in the meantime is on the " +
                page(QStringLiteral("About"), SettingsPane::about) + " page, under Your Data.",
        };
        return out;
    }
    case HelpTopic::destinations:
        return {
            QStringLiteral("Every destination has a switch: the card starts with it on or off for each new "
                           "shot. Change your mind on the card itself before it sends."),
            QStringLiteral(
                "Clipboard is copied the moment the shot lands, before the card even appears, so a "
                "paste into a message or a chat works right away. Unticking it on the card puts "
                "back what the clipboard held before."),
            "Photos adds the shot to " + name +
                "'s photo library, and to the album you name. With the library in a synced folder, the shot "
                "reaches your other devices too.",
            QStringLiteral("Folder, Dropbox and iCloud Drive each copy the file into a folder you choose. "
                           "Nothing is chosen until you pick a folder and confirm it."),
            say(QStringLiteral(
                "Link uploads to a storage bucket you own (Cloudflare R2, Amazon S3, Backblaze B2, "
                "or a storage service that works the same way) and copies the public address. "
                "The secret key stays in your keyring.")),
            "A shot the card sends nowhere is kept in " +
                page(QStringLiteral("Shot Log"), SettingsPane::log) +
                " for the days set on the General page while Keep a copy is ticked, so it can be sent later. "
                "A "
                "shot a destination refused is kept whatever the tick says.",
        };
    // The function is given no settings, so the text points to the General page for the number of
    // days instead of quoting it.
    case HelpTopic::log:
        return {
            "The Shot Log is every screenshot " + name +
                " routed: when, how big, and where it went. A shot kept in Recent can be sent again to any "
                "destination from its row.",
            "It opens after your password, and stays open for a few minutes after you leave it. This is a "
            "gate in the app, not encryption: anybody signed in as you can read the file on disk. Turn the "
            "lock off in " +
                page(QStringLiteral("General"), SettingsPane::general) +
                " if you would rather it did not ask.",
            "Recent shots are deleted after the number of days set in " +
                page(QStringLiteral("General"), SettingsPane::general) +
                ". The log lines themselves are kept for the time set there too.",
        };
    case HelpTopic::about:
        return {
            QStringLiteral(
                "The version is the release's number, such as 1.0.0; the build number counts the builds, "
                "and is the short name for one."),
            "A copy unpacked from a release archive into a folder of your own asks " + Branding::siteHost +
                " for a new version once a day and says so in its menu; Check Now asks right away. Install "
                "opens " +
                name + "'s own update window with the notes. A copy that does not update itself says why "
                "here, with no Check Now.",
            say(QStringLiteral(
                "What Leaves This Computer lists every request the app can make, and puts first the "
                "one it makes on its own: the daily update check.")),
            say("Your Data shows where " + name +
                " keeps its settings and the Shot Log, and where the computer's screenshots land while they "
                "are "
                "routed. Show in Files opens the folder."),
        };
    // This topic has no page of its own, so its link leads to Destinations.
    case HelpTopic::dropbox:
        return {
            say("Dropbox has its own screenshot feature: it moves every screenshot the computer saves into "
                "your "
                "Dropbox Screenshots folder, within a second of the shot. When it is on, the file leaves " +
                name + "'s inbox before " + name + " can show the card, so nothing appears."),
            say(QStringLiteral("To stop it: open Dropbox's panel menu, click your avatar at the top right, "
                               "choose Preferences, open Backups, and turn off Save screenshots to your "
                               "Dropbox.")),
            "If you still want shots in Dropbox, turn on the Dropbox destination in " +
                page(QStringLiteral("Destinations"), SettingsPane::destinations) + ": " + name +
                " copies each shot into the same Screenshots folder, and you choose which shots go there "
                "from "
                "the card.",
        };
    }
    return {};
}

QStringList paragraphs(HelpTopic topic) {
    // Only the capture text names shortcuts, so the other topics get an empty map and no window
    // shortcut, and the keys are not read for them. The desktop traits are passed in both cases,
    // since the general text uses them too.
    if (topic != HelpTopic::capture) return paragraphs(topic, {}, std::nullopt, DesktopTraits::current());
    const MacShortcuts::Shortcuts keys = MacShortcuts::readWithWindow();
    return paragraphs(topic, keys.map, keys.window, DesktopTraits::current());
}

// Sorts an address in a fixed order: the application's own scheme first, then web addresses.
// Whatever fits neither, such as a mailto link, gets a default-made LinkRoute, the same as an
// invalid address.
LinkRoute route(const QUrl& address) {
    if (!address.isValid()) return {};
    const QString scheme = address.scheme();
    if (!scheme.isEmpty() && scheme == Branding::urlScheme()) {
        // In an address ending in settings/about, "settings" is the host and the path is "/about",
        // so the last segment is "about". Only that segment is looked up; a name that is no pane
        // makes the address a deep link.
        const QString last = address.path().section(QLatin1Char('/'), -1);
        if (const std::optional<SettingsPane> pane = settingsPaneFromRaw(last))
            return {LinkRoute::Kind::page, pane};
        return {LinkRoute::Kind::deepLink, std::nullopt};
    }
    const QString lower = scheme.toLower();
    // A web address also needs a host, so "https:" followed by a bare path does not go to the
    // browser.
    if ((lower == QLatin1String("http") || lower == QLatin1String("https")) && !address.host().isEmpty())
        return {LinkRoute::Kind::browser, std::nullopt};
    return {};
}

} // namespace HelpTopics
