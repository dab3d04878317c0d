/*
 * Checks how the launch arguments, together with two stored values about the welcome tour, turn
 * into an ordered list of steps. The table-driven test runs the planner for each case, renders the
 * resulting steps as short strings and compares the whole list with the expected one. Two further
 * tests cover what that rendering leaves out or cannot reach: the full wording of the report
 * messages, and the argument lookup on its own. The planner receives its arguments, stored values
 * and home directory as parameters, so no application has to be started.
 */
#include "TestEnv.h"

#include "shell/SwitchPlan.h"

#include <QDir>

namespace {

using Kind = SwitchStep::Kind;

// One step in a compact form: "kind" or "kind:text" with the pane, step or number appended.
QString describe(const SwitchStep& s) {
    // Indexed by the numeric value of the kind, so the entries must stay in the order of the
    // enumerators. A kind inserted in the middle without its name here shifts the later labels,
    // and one added at the end reads past the array.
    static const char* names[] = {"settings",
                                  "pane",
                                  "welcomeHeight",
                                  "welcome",
                                  "demoCard",
                                  "readText",
                                  "reportText",
                                  "report",
                                  "reportSent",
                                  "reportEmailed",
                                  "reportFailed",
                                  "previewUpdateWindow",
                                  "previewUpdateAvailable",
                                  "capture",
                                  "pasteOther"};
    QString out = QString::fromLatin1(names[int(s.kind)]);
    // Optional parts are appended only when set, each with its own marker, so an expected string
    // also proves that the other marked parts are absent.
    if (s.pane) out += "=" + rawValue(*s.pane);
    // The step is printed as its zero-based enum value, while the switch counts from one:
    // "--welcome 3" is expected as "welcome@2".
    if (s.step) out += "@" + QString::number(int(*s.step));
    if (s.number) out += "#" + QString::number(*s.number);
    // Text is shown for these kinds only. A table case for reportEmailed or reportFailed would
    // pass whatever its text was, which is why those messages have a separate test.
    if (s.kind == Kind::readText || s.kind == Kind::reportText || s.kind == Kind::reportSent ||
        s.kind == Kind::previewUpdateWindow || s.kind == Kind::previewUpdateAvailable)
        out += ":" + s.text;
    if (s.notes) out += "+" + *s.notes;
    if (s.mode) out += ":" + s.mode->rawValue();
    return out;
}

// Cases are filled by position, so reordering these fields means reordering the values in every
// row.
struct Case {
    const char* name;
    QStringList arguments; // after the executable
    bool hasSeenWelcome;
    // Taken as the raw stored number, which may be out of range: 9 and -1 are both expected to
    // open step 0.
    qint64 welcomeStep;
    QStringList expected;
};

class SwitchPlanTable : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchPlanTable, GivesTheSteps) {
    const Case& c = GetParam();
    // The planner gets the full argument list, so an executable path is put in front of the case's
    // own arguments.
    QStringList arguments{QStringLiteral("/usr/bin/vantrel")};
    arguments << c.arguments;
    QStringList got;
    for (const SwitchStep& s : SwitchPlan::plan(arguments, c.hasSeenWelcome, c.welcomeStep, "/home/ann"))
        got << describe(s);
    // Comparing whole lists makes a missing, extra or misplaced step fail; the case name is added
    // to the failure message.
    EXPECT_EQ(got, c.expected) << c.name;
}

// Steps are expected in the planner's own order, not that of the command line: the last case
// passes --settings at the end but gets it first. A recognised switch such as --settings or
// --capture keeps the tour from opening by itself on a first launch, whereas "-x" does not.
// Matching differs by switch: "Clipboard" is accepted for --welcome despite its capital, but "Log"
// is refused for --pane. Heights must be finite and above zero, so "1e400", which overflows a
// double, gives no step.
INSTANTIATE_TEST_SUITE_P(
    Launch, SwitchPlanTable,
    ::testing::Values(
        Case{"nothing, tour never closed: stored step", {}, false, 2, {"welcome@2"}},
        Case{"nothing, tour closed", {}, true, 2, {}},
        Case{"stored step out of range opens the first", {}, false, 9, {"welcome@0"}},
        Case{"negative stored step opens the first", {}, false, -1, {"welcome@0"}},
        Case{"single hyphen argument still opens the tour", {"-x"}, false, 1, {"welcome@1"}},
        Case{"first launch with --settings: no tour", {"--settings"}, false, 0, {"settings=general"}},
        Case{"--welcome after closing opens the first step", {"--welcome"}, true, 3, {"welcome@0"}},
        Case{"--welcome 3 opens the folders step", {"--welcome", "3"}, true, 0, {"welcome@2"}},
        Case{"--welcome clipboard", {"--welcome", "Clipboard"}, true, 0, {"welcome@1"}},
        Case{"--welcome nowhere opens the first step", {"--welcome", "nowhere"}, true, 4, {"welcome@0"}},
        Case{"--welcome --pane log", {"--welcome", "--pane", "log"}, true, 0, {"pane=log", "welcome@0"}},
        Case{"--pane with no pane name", {"--pane", "Log"}, true, 0, {}},
        Case{"--pane as last argument", {"--pane"}, true, 0, {}},
        Case{"only the first occurrence counts",
             {"--pane", "about", "--pane", "log"},
             true,
             0,
             {"pane=about"}},
        Case{"prefix is no switch", {"--settingsx", "--Settings"}, true, 0, {}},
        Case{"--welcome-height number", {"--welcome-height", "540.5"}, true, 0, {"welcomeHeight#540.5"}},
        Case{"--welcome-height zero", {"--welcome-height", "0"}, true, 0, {}},
        Case{"--welcome-height negative", {"--welcome-height", "-3"}, true, 0, {}},
        Case{"--welcome-height infinite", {"--welcome-height", "inf"}, true, 0, {}},
        Case{"--welcome-height not a number", {"--welcome-height", "nan"}, true, 0, {}},
        Case{"--welcome-height exponent", {"--welcome-height", "1e400"}, true, 0, {}},
        Case{"--welcome-height words", {"--welcome-height", "tall"}, true, 0, {}},
        Case{"--demo-card", {"--demo-card"}, true, 0, {"demoCard"}},
        Case{"--read-text takes even a dashed path",
             {"--read-text", "--odd.png"},
             true,
             0,
             {"readText:--odd.png"}},
        Case{"--read-text as the last argument is ignored", {"--read-text"}, true, 0, {}},
        Case{"--report-text and --report",
             {"--report", "--report-text", "hello"},
             true,
             0,
             {"reportText:hello", "report"}},
        Case{"--report-sent", {"--report-sent"}, true, 0, {"reportSent:R-7K3QXM"}},
        Case{"--preview-update-window default stage",
             {"--preview-update-window"},
             true,
             0,
             {"previewUpdateWindow:found"}},
        Case{"--preview-update-window with stage and notes",
             {"--preview-update-window", "downloading", "--preview-notes", "/tmp/n.html"},
             true,
             0,
             {"previewUpdateWindow:downloading+/tmp/n.html"}},
        Case{"--preview-update-available",
             {"--preview-update-available", "2.1"},
             true,
             0,
             {"previewUpdateAvailable:2.1"}},
        Case{"--preview-update-available without version", {"--preview-update-available"}, true, 0, {}},
        // What the desktop's shortcut service runs for the application's global shortcuts.
        Case{"--capture selection", {"--capture", "selection"}, true, 0, {"capture:selection"}},
        Case{"--capture window", {"--capture", "window"}, true, 0, {"capture:window"}},
        Case{"--capture screen, first launch: no tour", {"--capture", "screen"}, false, 0, {"capture:screen"}},
        Case{"--capture of no mode", {"--capture", "area"}, true, 0, {}},
        Case{"--capture without a mode", {"--capture"}, true, 0, {}},
        Case{"--paste-other", {"--paste-other"}, true, 0, {"pasteOther"}},
        Case{"all in table order",
             {"--preview-update-available", "3", "--demo-card", "--welcome", "link", "--settings"},
             false,
             0,
             {"settings=general", "welcome@3", "demoCard", "previewUpdateAvailable:3"}}));

TEST(SwitchPlan, ReportTextsAreExact) {
    // The expected path starts with the home directory passed here and ends in a fixed file name,
    // so the result must not depend on the current user or clock.
    const QList<SwitchStep> steps =
        SwitchPlan::plan({"vantrel", "--report-emailed", "--report-failed"}, true, 0, "/home/ann");
    // Asserted rather than expected, because a shorter list must end the test before it is indexed
    // below.
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].text, "/home/ann/Desktop/Vantrel-report-2026-11-04-0712.txt");
    EXPECT_EQ(steps[1].text,
              "Could not reach Orvane (the internet connection appears to be offline). Vantrel could "
              "not write a file to your Desktop either, so the report was not saved.");
}

// The lookup starts at index 0, where a program path normally sits, so "--pane" is found there
// too. A following value that begins with "--" counts as missing and gives nullopt. The table
// expects --read-text to keep such a value, so that switch follows a different rule.
TEST(SwitchPlan, ArgSearchesThePathToo) {
    EXPECT_EQ(SwitchPlan::arg({"--pane", "log"}, "--pane"), QStringLiteral("log"));
    EXPECT_EQ(SwitchPlan::arg({"x", "--pane", "--log"}, "--pane"), std::nullopt);
}

} // namespace
