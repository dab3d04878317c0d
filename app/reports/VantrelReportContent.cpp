/*
 * Hands one report model to a report sheet as plain values and passes the sheet's actions back to
 * that model. The model's text, phase and sending-allowed signals are joined into the single
 * signal changed(), after which the sheet reads everything again through the getters. The only
 * state kept here is the "Copied" flag, which a timer clears, and a shared alive flag that lets
 * this timer outlive the object.
 */
#include "reports/VantrelReportContent.h"

#include "reports/ReportModel.h"
#include "reports/ReportReview.h"

#include "deck/FileReveal.h"
#include "deck/Links.h"
#include "delivery/Clipboard.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"

#include <QFileInfo>
#include <QWidget>

using ReportProblem::Phase;

VantrelReportContent::VantrelReportContent(std::shared_ptr<ReportProblem::Model> model, QObject* parent)
    : QObject(parent), m_model(std::move(model)), m_alive(std::make_shared<bool>(true)) {
    connect(m_model.get(), &ReportProblem::Model::textChanged, this, &VantrelReportContent::changed);
    connect(m_model.get(), &ReportProblem::Model::phaseChanged, this, &VantrelReportContent::changed);
    connect(m_model.get(), &ReportProblem::Model::sendingAllowedChanged, this,
            &VantrelReportContent::changed);
}

// Timers started by confirmCopy() may still be pending; they hold their own share of the flag and
// see here that this object is gone.
VantrelReportContent::~VantrelReportContent() {
    *m_alive = false;
}

// The model's text means something different in each phase: the identifier when sent, a file path
// when saved or emailed, the message when failed. A path is cut to its file name, so
// "/home/a/report.txt" reaches the sheet as "report.txt".
ReportSheetPhase VantrelReportContent::phase(const Phase& phase) {
    using Kind = ReportSheetPhase::Kind;
    switch (phase.kind) {
    case Phase::Kind::sent:
        return {Kind::sent, phase.text, {}, {}};
    case Phase::Kind::saved:
        return {Kind::saved, {}, QFileInfo(phase.text).fileName(), phase.reason};
    case Phase::Kind::emailed:
        return {Kind::emailed, {}, QFileInfo(phase.text).fileName(), phase.reason};
    case Phase::Kind::failed:
        return {Kind::failed, {}, {}, phase.text};
    case Phase::Kind::writing:
        return {Kind::writing, {}, {}, {}};
    case Phase::Kind::sending:
        return {Kind::sending, {}, {}, {}};
    }
    return {};
}

QString VantrelReportContent::text() const {
    return m_model->text();
}
void VantrelReportContent::setText(const QString& text) {
    m_model->setText(text);
}
ReportSheetPhase VantrelReportContent::phase() const {
    return phase(m_model->phase());
}
bool VantrelReportContent::canSend() const {
    return m_model->canSend();
}
bool VantrelReportContent::sendingAllowed() const {
    return m_model->sendingAllowed();
}
void VantrelReportContent::setSendingAllowed(bool allowed) {
    m_model->setSendingAllowed(allowed);
}
bool VantrelReportContent::canEmail() const {
    return m_model->canEmail();
}
bool VantrelReportContent::hasOpenPage() const {
    return m_model->config().fallbackPage.has_value();
}

void VantrelReportContent::email() {
    m_model->emailInstead();
}
void VantrelReportContent::send() {
    m_model->send();
}
void VantrelReportContent::close() {
    m_model->close();
}
void VantrelReportContent::back() {
    m_model->backToWriting();
}
void VantrelReportContent::tryAgain() {
    m_model->tryAgain();
}

void VantrelReportContent::showFile() {
    const Phase& phase = m_model->phase();
    // Only in these two phases is the text a path that can be shown.
    if (phase.kind != Phase::Kind::saved && phase.kind != Phase::Kind::emailed) return;
    // Said over the sheet when nothing showed it.
    FileReveal::revealOrSay(m_model->services().desktop(), phase.text, qobject_cast<QWidget*>(parent()));
}

void VantrelReportContent::openPage() {
    if (const std::optional<QUrl>& page = m_model->config().fallbackPage) {
        // Lower case first, so the comparison holds however the scheme is written; a page with
        // another scheme, such as file, opens nothing.
        const QString scheme = page->scheme().toLower();
        if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
            Links::openOrSay(m_model->services().desktop(), *page, qobject_cast<QWidget*>(parent()));
    }
}

void VantrelReportContent::copyReport() {
    m_model->copyReport();
    confirmCopy();
}

void VantrelReportContent::copyIdentifier() {
    const Phase& phase = m_model->phase();
    if (phase.kind == Phase::Kind::sent) Clipboard::copyText(phase.text);
    confirmCopy();
}

void VantrelReportContent::confirmCopy() {
    m_copied = true;
    Q_EMIT changed();
    // Each press clears on its own time; a later press does not put the clearing off.
    m_model->services().timers().after(copiedMs, [this, alive = m_alive] {
        // The alive flag is tested first, because m_copied may not be read once the object is
        // gone. With presses at 0 and 1000 ms, the first timer clears the flag at 1500 and the
        // second, at 2500, finds it false and signals nothing.
        if (!*alive || !m_copied) return;
        m_copied = false;
        Q_EMIT changed();
    });
}

void VantrelReportContent::appeared() {
    std::optional<QString>& staged = Reports::reviewText();
    if (!staged || !m_model->text().isEmpty()) return;
    // Copied out because staged is a reference that reset() empties. The reset comes before
    // setText(), so whatever runs on the text change already finds nothing staged. When the report
    // has text of its own, the staged text stays where it is.
    const QString text = *staged;
    staged.reset();
    m_model->setText(text);
}
