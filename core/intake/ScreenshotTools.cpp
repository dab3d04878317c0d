/*
 * Applies routing and restoring to a list of screenshot programs and remembers the last outcome of
 * each. route() and restore() collect one result per kind of capture, combined() folds these into
 * one state and reason, and note() stores the pair and logs it if it changed. statuses() reads the
 * same stored pairs, so it shows what the last call found rather than checking again. The programs
 * are handled in the order of the list given to the constructor.
 */
#include "intake/ScreenshotTools.h"

#include "intake/ConfigFileTool.h"
#include "intake/GnomeShellTool.h"
#include "records/FlightRecorder.h"

#include <QStringList>

namespace {

using Kind = ScreenshotTool::Kind;
using State = ScreenshotTool::Result::State;

// These words go into the event log, are compared in note() and come back from statuses(), so
// changing one changes all three.
const QString routed = QStringLiteral("routed");
const QString restored = QStringLiteral("restored");
const QString notInstalled = QStringLiteral("not installed");
const QString leftAlone = QStringLiteral("left alone");

// One state for a program from the results of its kinds: left alone when any kind was, with every
// reason; otherwise `done`, with any note.
std::pair<QString, QString> combined(const QList<ScreenshotTool::Result>& results, const QString& done) {
    QStringList reasons, notes;
    for (const ScreenshotTool::Result& r : results) {
        if (r.why.isEmpty()) continue;
        (r.state == State::leftAlone ? reasons : notes) << r.why;
    }
    // One refusal outranks any success: screenshots routed and recordings left alone because of
    // "x" give "left alone" with "x", and notes from the successful kind are dropped.
    if (!reasons.isEmpty()) {
        // Both kinds can fail for the same reason, for instance one unreadable file, which should
        // be named once.
        reasons.removeDuplicates();
        return {leftAlone, reasons.join(QStringLiteral("; "))};
    }
    return {done, notes.join(QStringLiteral("; "))};
}

} // namespace

ScreenshotTools::ScreenshotTools(std::vector<std::unique_ptr<ScreenshotTool>> tools)
    : m_tools(std::move(tools)) {}

std::vector<std::unique_ptr<ScreenshotTool>> ScreenshotTools::desktop() {
    std::vector<std::unique_ptr<ScreenshotTool>> tools;
    tools.push_back(std::make_unique<ConfigFileTool>(ConfigFileTool::flameshot()));
    tools.push_back(std::make_unique<ConfigFileTool>(ConfigFileTool::spectacle()));
    tools.push_back(std::make_unique<ConfigFileTool>(ConfigFileTool::xfceScreenshooter()));
    tools.push_back(std::make_unique<GnomeShellTool>());
    return tools;
}

QStringList ScreenshotTools::programs() {
    return {ConfigFileTool::flameshot().program, ConfigFileTool::spectacle().program,
            ConfigFileTool::xfceScreenshooter().program, QStringLiteral("vantrel-screencapture"),
            QStringLiteral("vantrel")};
}

void ScreenshotTools::route(const QString& inbox, bool recordings) {
    for (const std::unique_ptr<ScreenshotTool>& tool : m_tools) {
        // The program's settings stay untouched, but the state is still noted so that the log
        // names it.
        if (!tool->installed()) {
            note(*tool, notInstalled, {});
            continue;
        }
        QList<ScreenshotTool::Result> results;
        results << tool->route(Kind::screenshots, inbox);
        // With `recordings` false the location is actively given back, so calling route() again
        // after the option is turned off undoes the earlier recording route.
        if (tool->handles(Kind::recordings))
            results << (recordings ? tool->route(Kind::recordings, inbox)
                                   : tool->restore(Kind::recordings, inbox));
        const auto [state, why] = combined(results, routed);
        note(*tool, state, why);
    }
}

void ScreenshotTools::restore(const QString& inbox) {
    for (const std::unique_ptr<ScreenshotTool>& tool : m_tools) {
        // What routing changed goes back even when the program has been removed since.
        QList<ScreenshotTool::Result> results;
        results << tool->restore(Kind::screenshots, inbox);
        if (tool->handles(Kind::recordings)) results << tool->restore(Kind::recordings, inbox);
        // The state tells whether the program is there, although restoring was tried in both
        // cases; a refusal still wins over either word.
        const auto [state, why] = combined(results, tool->installed() ? restored : notInstalled);
        note(*tool, state, why);
    }
}

// Compares state and reason together, so a new reason under the same state is logged again, while
// repeated routing with the same outcome adds nothing. The first outcome for a name has no entry
// to match and is logged.
void ScreenshotTools::note(const ScreenshotTool& tool, const QString& state, const QString& why) {
    const auto it = m_recorded.find(tool.name());
    if (it != m_recorded.end() && it->second == std::make_pair(state, why)) return;
    m_recorded[tool.name()] = {state, why};
    FlightRecorder::Fields fields{{QStringLiteral("tool"), tool.name()}, {QStringLiteral("state"), state}};
    if (!why.isEmpty()) fields.insert(QStringLiteral("why"), why);
    FlightRecorder::shared().record(QStringLiteral("routing"), fields);
}

QList<ScreenshotTools::Status> ScreenshotTools::statuses() const {
    QList<Status> out;
    for (const std::unique_ptr<ScreenshotTool>& tool : m_tools) {
        Status status;
        status.name = tool->name();
        status.label = tool->label();
        // Before the first route() or restore() nothing is stored, so the state is worked out from
        // installed() and the reason stays empty.
        if (const auto it = m_recorded.find(tool->name()); it != m_recorded.end()) {
            status.state = it->second.first;
            status.why = it->second.second;
        } else {
            status.state = tool->installed() ? restored : notInstalled;
        }
        status.previousLocation = tool->previousLocation(Kind::screenshots);
        out << status;
    }
    return out;
}
