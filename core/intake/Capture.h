#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <functional>
#include <optional>

// Puts new shots into the inbox by two means besides the system's own screenshot keys: running the
// capture tool (vantrel-screencapture, beside the application's executable) for a selection, a
// window or the screens, and copying files that the user drops on the status item. The inbox
// watcher then takes the new files on; Capture neither waits for them nor delivers them.
namespace Capture {

class Mode {
public:
    enum Case { selection, window, screen };

    constexpr Mode(Case value) : m_case(value) {}
    constexpr Case value() const { return m_case; }

    QString rawValue() const;
    // The text of the capture rows and shortcut rows, e.g. "Capture Selection".
    QString label() const;
    // The name of the symbol image shown beside a capture row.
    QString symbol() const;
    // The tool's arguments for this mode ("-i", "-s" for a selection).
    QStringList arguments() const;

    static std::optional<Mode> fromRawValue(const QString& raw);
    static QList<Mode> allCases();

    friend constexpr bool operator==(Mode a, Mode b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

// The result of one run of the tool.
struct Outcome {
    int status = 0; // the exit status; -1 when the tool could not be started
    QString stderr; // the trimmed error output when status is not 0; empty otherwise
    // A non-zero status without any error text: the user cancelled an interactive capture.
    bool cancelled() const { return status != 0 && stderr.isEmpty(); }
};

// "Screenshot " + the date as "yyyy-MM-dd 'at' h.mm.ss a" in `locale` and `zone` + `suffix` + ".png",
// e.g. "Screenshot 2024-05-01 at 3.04.05 PM.png".
QString fileName(const QDateTime& at, const QString& suffix, const QLocale& locale, const QTimeZone& zone);

// The full argument list of a run: "-x", "-t", "png", the mode's arguments, then one inbox path
// (a selection or a window) or one per display (at least one), all named from `at`.
QStringList arguments(Mode mode, int screens, const QDateTime& at, const QLocale& locale,
                      const QTimeZone& zone);

// Starts the tool for `mode` and returns at once. `screens` is the number of displays attached.
// The completion, when given, is called once on the main thread. Any thread may call this.
// The tool is started the one way children are (ChildProgram), in a session and process group of its
// own with whatever it starts (the grabber of an interactive capture), and is ended by the system
// should this process end first.
void run(Mode mode, int screens, std::function<void(const Outcome&)> completion = {});

// Ends every run of the tool still going (SIGTERM to its process group, so the grabber it started
// ends too); their completions are not called any more. For quitting; main thread only.
void endAll();

// Copies the dropped files into the inbox and gives the addresses of the copies, in input order.
// Skipped without a record: addresses that are not local files, names that are not shots, files
// that already lie in the inbox. A failed copy is recorded and does not stop the others.
QList<QUrl> adopt(const QList<QUrl>& urls);

// The capture program: vantrel-screencapture in the folder of the running executable, unless
// setTool() named another (tests).
QString tool();
void setTool(const QString& program);

} // namespace Capture
