#pragma once

#include "reports/ReportProblem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ReportProblem {

namespace Request {
struct Result;
}

// One report as the report window shows it: what the user wrote, the phase, and the consent switch.
// Main thread only. Models live in shared pointers: a request on its way keeps its model, so an
// answer that comes after the window closed still ends the report (and empties the draft).
//
// Phases: writing → sending → sent | saved (Desktop file) | failed (nothing saved); writing →
// emailed | failed by the e-mail road; failed → writing by tryAgain; emailed → writing by
// backToWriting. The configuration's `record` hears exactly these sentences:
//   "report sending switched on" / "report sending switched off"   setSendingAllowed
//   "sending report"                                                a request is about to start
//   "report sent as <id>"                                           the service took the report
//   "report not sent (<reason>); saved <file name or nothing>"      any failure of a request
//   "report not saved for email" / "report saved for email as <file name>"
//   "report back from email"                                        backToWriting
//   "report copied"                                                 copyReport
class Model : public QObject, public std::enable_shared_from_this<Model> {
    Q_OBJECT

public:
    // A model in `writing` with `text` (cut to textLimit); the consent switch as the configuration's
    // consent says (on without one). Making a model leaves the draft alone.
    static std::shared_ptr<Model> create(const Config& config, const QString& text = {},
                                         const Services& services = {});
    ~Model() override;

    const Config& config() const { return m_config; }
    const Services& services() const { return m_services; }

    const QString& text() const { return m_text; }
    // Every assignment also becomes the draft. A text longer than textLimit is cut to it.
    void setText(const QString& text);

    const Phase& phase() const { return m_phase; }
    // Only sets the phase (for previews): nothing is sent, saved or recorded.
    void setPhase(const Phase& phase);

    bool sendingAllowed() const { return m_sendingAllowed; }
    // Sets the switch, passes it to the consent and records it, also when it did not change.
    void setSendingAllowed(bool allowed);

    // What closes the report window; nothing until the window sets it.
    void setClose(std::function<void()> close);
    void close();

    // The text has something besides blanks and line breaks.
    bool hasText() const;
    // Writing, sending allowed and text.
    bool canSend() const;
    // Writing, a support address and text; the consent switch does not matter.
    bool canEmail() const;

    // Posts the report (only when canSend). Without an application token nothing is posted: the
    // report goes to the Desktop as after any failed request.
    void send();
    // Saves the report on the Desktop and opens a new mail with it (only when canEmail).
    void emailInstead();
    // Puts the report text on the clipboard, in any phase.
    void copyReport();
    // failed → writing.
    void tryAgain();
    // emailed → writing, with the text back in the draft.
    void backToWriting();

    // The report text made afresh from the facts, the install identifier and the diagnostics.
    QString reportText() const;

    // The sentence that ends a failure reason when the Desktop could not take the file either.
    QString desktopFailure() const;

Q_SIGNALS:
    void textChanged();
    void phaseChanged();
    void sendingAllowedChanged();

private:
    Model(const Config& config, const QString& text, const Services& services);
    void finish(const Request::Result& result, const QString& reportText);
    // A report that was not sent for `reason`: kept on the Desktop (or, failing that, in the window).
    void keep(const QString& reason, const QString& reportText);
    void record(const QString& text) const;

    Config m_config;
    Services m_services;
    QString m_text;
    Phase m_phase;
    bool m_sendingAllowed = true;
    std::function<void()> m_close;
};

} // namespace ReportProblem
