/*
 * Turns a launch's arguments into a list of steps without opening a window or reading a file or
 * setting. plan() tests for the switches in a fixed order, and the steps follow that order, not
 * the one typed. Switches are matched by their whole text, and arg() fetches the value behind one,
 * except for the picture's path. An unknown pane or capture mode or an unusable height adds no
 * step, while an unknown tour step falls back to the welcome pane.
 */
#include "shell/SwitchPlan.h"

#include "records/Branding.h"

#include <QDir>
#include <QRegularExpression>

#include <cmath>

namespace SwitchPlan {

namespace {

const QString dashes = QStringLiteral("--");

SwitchStep step(SwitchStep::Kind kind, QString text = {}) {
    SwitchStep s{kind, std::move(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return s;
}

} // namespace

// Only the first occurrence counts: in "--pane --report --pane log" the value is missing, because
// the second "--pane" is not looked at.
std::optional<QString> arg(const QStringList& arguments, const QString& name) {
    const qsizetype at = arguments.indexOf(name);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    const QString& next = arguments.at(at + 1);
    if (next.startsWith(dashes)) return std::nullopt;
    return next;
}

std::optional<double> positiveNumber(const QString& text) {
    // Plain decimal notation only: no exponent, no "inf" or "nan", no blanks.
    static const QRegularExpression decimal(QStringLiteral("^[+]?([0-9]+([.][0-9]*)?|[.][0-9]+)$"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    // The pattern already refuses "-5" and "1e3"; "0.0" and a run of digits too long for a double
    // pass it and are stopped by the checks below.
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

QList<SwitchStep> plan(const QStringList& arguments, bool hasSeenWelcome, qint64 welcomeStep,
                       const QString& home) {
    QList<SwitchStep> steps;
    const auto given = [&arguments](const char* name) { return arguments.contains(QLatin1String(name)); };
    const auto argOf = [&arguments](const char* name) { return arg(arguments, QLatin1String(name)); };

    if (given("--settings")) {
        SwitchStep s = step(SwitchStep::Kind::settings);
        s.pane = SettingsPane::general;
        steps << s;
    }
    if (const auto name = argOf("--pane")) {
        if (const auto pane = settingsPaneFromRaw(*name)) {
            SwitchStep s = step(SwitchStep::Kind::pane, *name);
            s.pane = pane;
            steps << s;
        }
    }
    // Placed before the tour's own step, so the height is set by the time the tour opens.
    if (const auto text = argOf("--welcome-height")) {
        if (const auto number = positiveNumber(*text)) {
            SwitchStep s = step(SwitchStep::Kind::welcomeHeight, *text);
            s.number = number;
            steps << s;
        }
    }
    if (given("--welcome")) {
        const auto name = argOf("--welcome");
        SwitchStep s = step(SwitchStep::Kind::welcome, name.value_or(QString()));
        s.step = (name ? welcomePaneNamed(*name) : std::nullopt).value_or(WelcomePane::welcome);
        steps << s;
    } else if (!hasSeenWelcome) {
        bool switches = false;
        // A link does not count as a switch, so a first launch through one still gets the tour; an
        // unknown "--x" does count and suppresses it.
        for (qsizetype i = 1; i < arguments.size(); ++i)
            if (arguments.at(i).startsWith(dashes)) switches = true;
        if (!switches) {
            SwitchStep s = step(SwitchStep::Kind::welcome);
            // Checked at full width before narrowing to int: 4294967298 would otherwise typically
            // become 2 and pass for a stored step.
            const bool inRange = welcomeStep >= 0 && welcomeStep <= 4;
            s.step = inRange ? welcomePaneFromRaw(int(welcomeStep)).value_or(WelcomePane::welcome)
                             : WelcomePane::welcome;
            steps << s;
        }
    }
    if (given("--demo-card")) steps << step(SwitchStep::Kind::demoCard);
    if (const auto name = argOf("--capture")) {
        if (const std::optional<Capture::Mode> mode = Capture::Mode::fromRawValue(*name)) {
            SwitchStep s = step(SwitchStep::Kind::capture, *name);
            s.mode = mode;
            steps << s;
        }
    }
    if (given("--paste-other")) steps << step(SwitchStep::Kind::pasteOther);
    {
        // The picture's path is taken as it comes, even when it begins with "--".
        const qsizetype at = arguments.indexOf(QStringLiteral("--read-text"));
        // Read directly because arg() would drop a path such as "--shot.png"; when the switch
        // comes last there is no path and no step.
        if (at >= 0 && at + 1 < arguments.size())
            steps << step(SwitchStep::Kind::readText, arguments.at(at + 1));
    }
    // Comes before the report step, so the text is waiting when that window opens.
    if (const auto text = argOf("--report-text")) steps << step(SwitchStep::Kind::reportText, *text);
    if (given("--report")) steps << step(SwitchStep::Kind::report);
    if (given("--report-sent")) steps << step(SwitchStep::Kind::reportSent, QStringLiteral("R-7K3QXM"));
    if (given("--report-emailed"))
        steps << step(SwitchStep::Kind::reportEmailed,
                      QDir(home).filePath(QStringLiteral("Desktop/Vantrel-report-2026-11-04-0712.txt")));
    if (given("--report-failed"))
        steps << step(
            SwitchStep::Kind::reportFailed,
            QStringLiteral("Could not reach Orvane (the internet connection appears to be offline). ") +
                Branding::productName +
                QStringLiteral(
                    " could not write a file to your Desktop either, so the report was not saved."));
    if (given("--preview-update-window")) {
        // The stage is passed on unchecked. "--preview-update-window --preview-notes a.html" gives
        // stage "found" and notes "a.html"; the notes alone add no step.
        SwitchStep s = step(SwitchStep::Kind::previewUpdateWindow,
                            argOf("--preview-update-window").value_or(QStringLiteral("found")));
        s.notes = argOf("--preview-notes");
        steps << s;
    }
    if (const auto version = argOf("--preview-update-available"))
        steps << step(SwitchStep::Kind::previewUpdateAvailable, *version);
    return steps;
}

} // namespace SwitchPlan
