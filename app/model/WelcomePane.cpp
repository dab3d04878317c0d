/*
 * Turns numbers and names into tour steps and steps into their number and title. Two countings
 * meet here: raw values start at 0, the numbers people see at 1. So welcomePaneNamed("1") is the
 * welcome step, while welcomePaneFromRaw(1) is defaults.
 */
#include "model/WelcomePane.h"

std::optional<WelcomePane> welcomePaneFromRaw(int raw) {
    // The cast itself checks nothing; this bound must grow with the enum.
    if (raw < 0 || raw > 4) return std::nullopt;
    return WelcomePane(raw);
}

std::optional<WelcomePane> welcomePaneNamed(const QString& name) {
    // Only the input is lowered, so the names listed below must be lower case.
    const QString key = name.toLower();
    const auto is = [&key](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (key == QLatin1String(n)) return true;
        return false;
    };
    if (is({"welcome", "1"})) return WelcomePane::welcome;
    if (is({"defaults", "clipboard", "photos", "2"})) return WelcomePane::defaults;
    if (is({"folders", "folder", "dropbox", "icloud", "3"})) return WelcomePane::folders;
    if (is({"link", "4"})) return WelcomePane::link;
    if (is({"done", "5"})) return WelcomePane::done;
    return std::nullopt;
}

QList<WelcomePane> allWelcomePanes() {
    return {WelcomePane::welcome, WelcomePane::defaults, WelcomePane::folders, WelcomePane::link,
            WelcomePane::done};
}

QString welcomeStepNumber(WelcomePane step) {
    return QString::number(int(step) + 1);
}

QString welcomeStepTitle(WelcomePane step) {
    switch (step) {
    case WelcomePane::welcome:
        return QStringLiteral("Welcome");
    case WelcomePane::defaults:
        return QStringLiteral("Clipboard & Photos");
    case WelcomePane::folders:
        return QStringLiteral("Folders");
    case WelcomePane::link:
        return QStringLiteral("Link");
    case WelcomePane::done:
        return QStringLiteral("Done");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}
