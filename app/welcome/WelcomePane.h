#pragma once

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
