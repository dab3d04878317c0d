#pragma once

#include "platform/Workspace.h"
#include "records/PaletteTokens.h"

#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class HttpSession;
class QWidget;
class Scheduler;

// The problem-report kit. It knows nothing of the application around it: everything it shows, sends
// and records comes from one Config. It holds the report model (ReportModel.h) with its phases, the
// request body and the report text (ReportBuilder.h), the facts of the running program and computer
// (ReportFacts.h), the sending of one report as one JSON request (ReportRequest.h), the Desktop file
// when sending fails (ReportDesktop.h), the e-mail road (ReportMail.h), the draft that survives
// closing the report window, and the one report window (ReportWindowSlot.h, ReportWindow.h) around
// the configuration's content (the kit's own view, ReportView.h, when the configuration gives none).
namespace ReportProblem {

class Model;

// The report service's name in the kit's sentences.
inline const QString serviceName = QStringLiteral("Orvane");

// Where the user's standing permission to send reports over the internet lives.
struct Consent {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// Everything the kit needs from the application. Functions are called on the main thread only.
struct Config {
    QString appName;
    // Sent as the value of the header "X-OV-App-Token" and nowhere else: never written into the
    // report text, the Desktop file, the event log or a view. Empty: sending is never attempted.
    QString appToken;
    // Where reports are posted; only an https address is ever reached.
    QUrl endpoint;
    std::function<QString()> installID;
    std::function<QString()> diagnostics;
    Tone accent{QStringLiteral("#000000")};
    Tone onAccent{QStringLiteral("#FFFFFF")};
    // A page for filing the report by hand, offered after a Desktop save.
    std::optional<QUrl> fallbackPage;
    // The kit's event sink, called with the short sentences listed in ReportModel.h.
    std::function<void(const QString&)> record;
    // When set, the whole content of the report window, made for the window's model.
    std::function<QWidget*(const std::shared_ptr<Model>&)> content;
    QSize contentSize;
    // Absent: sending is always allowed.
    std::optional<Consent> consent;
    // Absent: there is no e-mail road.
    std::optional<QString> supportEmail;
    // An example report, the empty editor's placeholder.
    QString example;
};

// The report's phase. `text` is the report identifier for `sent`, the file for `saved` and `emailed`
// and the reason for `failed`; `reason` is the failure sentence of `saved`.
struct Phase {
    enum class Kind { sent, saved, emailed, failed, writing, sending };
    Kind kind = Kind::writing;
    QString text;
    QString reason;
    bool operator==(const Phase&) const = default;

    static Phase sent(const QString& id) { return {Kind::sent, id, {}}; }
    static Phase saved(const QString& file, const QString& reason) { return {Kind::saved, file, reason}; }
    // `reason`: why no new mail was started, when none was.
    static Phase emailed(const QString& file, const QString& reason = {}) { return {Kind::emailed, file, reason}; }
    static Phase failed(const QString& reason) { return {Kind::failed, reason, {}}; }
    static Phase writing() { return {}; }
    static Phase sending() { return {Kind::sending, {}, {}}; }
};

// What a model reaches outside itself; a null pointer stands for the system's own.
struct Services {
    HttpSession* http = nullptr;
    // Seconds without any progress after which a request fails as timed out.
    long limitSeconds = 20;
    Workspace* workspace = nullptr;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    // The program that opens a new mail with a file attached (xdg-email's arguments); when it cannot
    // be started, a mailto: address is opened instead.
    QString mailProgram = QStringLiteral("xdg-email");
    // How long it is waited for before a mail counts as started (a mail program that runs until its
    // window closes).
    int mailPatienceMs = DesktopWorkspace::defaultAnswerPatienceMs;

    HttpSession& httpSession() const;
    Workspace& desktop() const;
    Clock& wallClock() const;
    Scheduler& timers() const;
};

// The most characters a report's text holds, from whatever source (typing, a paste, the draft, a text
// staged on the command line); the request body stays far below its size limit with the diagnostics.
inline constexpr qsizetype textLimit = 20'000;

// `text` with no more than `limit` characters: a longer text is cut at the last boundary between two
// characters as a reader sees them, at or before the limit.
QString bounded(const QString& text, qsizetype limit = textLimit);

// The one draft of the process, kept between report windows: every change of a model's text lands
// here; a delivered or saved report empties it.
QString& draft();


} // namespace ReportProblem
