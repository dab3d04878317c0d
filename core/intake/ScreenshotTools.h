#pragma once

#include "intake/ScreenshotTool.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

// The desktop's own screenshot programs that routing takes over, beside Vantrel's own
// vantrel-screencapture (whose preferences ScreencaptureDefaults keeps): Flameshot, Spectacle, Xfce's
// screenshooter and GNOME Shell. A program that is not installed is never touched by routing; one
// whose settings cannot be read is left alone.
//
// Every change of a program's state is recorded as a "routing" event with "tool" (its name),
// "state" ("routed", "restored", "not installed" or "left alone") and, where there is one, "why";
// the first routing or restoring after start therefore names every program. On the main thread.
class ScreenshotTools {
public:
    // What one program's state is, for the event log and the settings window.
    struct Status {
        QString name;
        QString label;
        QString state; // as in the "routing" event
        QString why;
        // Where the program saved screenshots before routing; empty for its own default.
        QString previousLocation;
    };

    explicit ScreenshotTools(std::vector<std::unique_ptr<ScreenshotTool>> tools);

    // Flameshot, Spectacle, Xfce's screenshooter and GNOME Shell.
    static std::vector<std::unique_ptr<ScreenshotTool>> desktop();
    // The commands whose screenshots routing catches, for a key binding that runs one: Flameshot's,
    // Spectacle's and Xfce's screenshooter's, Vantrel's own capture program and Vantrel itself.
    static QStringList programs();

    // Points every installed program at `inbox`: screenshots, and recordings when `recordings`
    // (otherwise the recording locations are given back).
    void route(const QString& inbox, bool recordings);
    // Gives every program back what routing replaced, where it still points at `inbox`.
    void restore(const QString& inbox);

    QList<Status> statuses() const;
    const std::vector<std::unique_ptr<ScreenshotTool>>& tools() const { return m_tools; }

private:
    void note(const ScreenshotTool& tool, const QString& state, const QString& why);

    std::vector<std::unique_ptr<ScreenshotTool>> m_tools;
    // The state last recorded for each program, by name: state and why.
    std::map<QString, std::pair<QString, QString>> m_recorded;
};
