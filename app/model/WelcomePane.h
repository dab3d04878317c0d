#pragma once

#include <QList>
#include <QString>

#include <optional>

// The five steps of the welcome tour, numbered 0 to 4.
enum class WelcomePane { welcome = 0, defaults = 1, folders = 2, link = 3, done = 4 };

// The step of a number 0 to 4; nothing outside that range.
std::optional<WelcomePane> welcomePaneFromRaw(int raw);

// The step a name or a number from 1 means, compared in lower case: "welcome"/"1",
// "defaults"/"clipboard"/"photos"/"2", "folders"/"folder"/"dropbox"/"icloud"/"3", "link"/"4",
// "done"/"5"; nothing for anything else.
std::optional<WelcomePane> welcomePaneNamed(const QString& name);

// Every step in tour order.
QList<WelcomePane> allWelcomePanes();

// The step's number as the user sees it and the event log writes it: "1" to "5".
QString welcomeStepNumber(WelcomePane step);

// The step's title on its chip: "Welcome", "Clipboard & Photos", "Folders", "Link", "Done".
QString welcomeStepTitle(WelcomePane step);
