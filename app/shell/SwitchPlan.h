#pragma once

#include "model/SettingsPane.h"
#include "model/WelcomePane.h"
#include "intake/Capture.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the command-line switches of one launch ask for, worked out from the arguments alone.
// The launch carries the steps out in the order given.
struct SwitchStep {
    enum class Kind {
        settings,               // the settings window at General
        pane,                   // the settings window at `pane`
        welcomeHeight,          // the tour's content height becomes `number`
        welcome,                // the tour at `step`
        demoCard,               // a sample picture into the inbox
        readText,               // the text-reading diagnostic on the picture at `text`
        reportText,             // the report window's text becomes `text`
        report,                 // the report window
        reportSent,             // the report window staged as sent, report `text`
        reportEmailed,          // ... staged as e-mailed, file `text`
        reportFailed,           // ... staged as failed, reason `text`
        previewUpdateWindow,    // the update window staged at `text`, notes file `notes`
        previewUpdateAvailable, // the update state shows version `text` as available
        capture,                // what the capture shortcut of `mode` does
        pasteOther,             // what the paste-the-other-form shortcut does
    };
    Kind kind;
    QString text;
    std::optional<QString> notes;
    std::optional<double> number;
    std::optional<SettingsPane> pane;
    std::optional<WelcomePane> step;
    std::optional<Capture::Mode> mode;

    bool operator==(const SwitchStep&) const = default;
};

namespace SwitchPlan {

// The argument after the first argument equal to `name` (position 0 included), when there is one
// and it does not begin with "--".
std::optional<QString> arg(const QStringList& arguments, const QString& name);

// The steps for `arguments` (position 0 is the executable). `hasSeenWelcome` and `welcomeStep`
// come from the settings: without "--welcome" the tour opens at the stored step while it was
// never closed and no argument after position 0 begins with "--". `home` is the user's home folder.
QList<SwitchStep> plan(const QStringList& arguments, bool hasSeenWelcome, qint64 welcomeStep,
                       const QString& home);

// A finite positive decimal number, else nothing.
std::optional<double> positiveNumber(const QString& text);

} // namespace SwitchPlan
