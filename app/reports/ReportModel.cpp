/*
 * Carries one report from the typed text to its end as a request, a Desktop file or a mail. send()
 * builds the body and the readable text on the main thread, parks the model in waiting() and posts
 * from a worker thread. The answer comes back through the main thread to finish(), which marks the
 * report as sent or hands it to keep() for the Desktop. The process-wide draft() follows setText()
 * and is emptied once a report is sent, saved or mailed; a failure leaves it as it was.
 */
#include "reports/ReportModel.h"

#include "reports/ReportBuilder.h"
#include "reports/ReportDesktop.h"
#include "reports/ReportMail.h"
#include "reports/ReportRequest.h"

#include "delivery/Clipboard.h"
#include "platform/Clock.h"
#include "platform/HttpSession.h"
#include "platform/MainThread.h"
#include "platform/ThreadsAtExit.h"
#include "records/Race.h"

#include <QFileInfo>

#include <memory>
#include <vector>

namespace ReportProblem {

namespace {

// Models with a request on its way, held here on the main thread until the answer is read, so a
// model is never destroyed on the request's thread.
std::vector<std::shared_ptr<Model>>& waiting() {
    static std::vector<std::shared_ptr<Model>> models;
    return models;
}

// Compares addresses only, so a pointer whose model has left the list is harmless here and gives
// null. The entry is moved out before the erase, and the returned pointer keeps the model alive
// while its answer is handled.
std::shared_ptr<Model> takeWaiting(const Model* model) {
    auto& models = waiting();
    for (auto it = models.begin(); it != models.end(); ++it) {
        if (it->get() != model) continue;
        std::shared_ptr<Model> found = std::move(*it);
        models.erase(it);
        return found;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<Model> Model::create(const Config& config, const QString& text, const Services& services) {
    return std::shared_ptr<Model>(new Model(config, text, services));
}

Model::Model(const Config& config, const QString& text, const Services& services)
    : m_config(config), m_services(services), m_text(bounded(text)) {
    // A consent without a getter counts as allowed, just like no consent at all.
    m_sendingAllowed = m_config.consent && m_config.consent->get ? m_config.consent->get() : true;
}

Model::~Model() = default;

void Model::record(const QString& text) const {
    if (m_config.record) m_config.record(text);
}

// The draft is written even when the text is the same, because it can differ from the model's
// text: making a model does not touch it. The signal comes last, so listeners find both up to
// date.
void Model::setText(const QString& given) {
    const QString text = bounded(given);
    const bool changed = text != m_text;
    m_text = text;
    draft() = text;
    if (changed) Q_EMIT textChanged();
}

// Equality covers the kind, the text and the reason, so emailed(file) followed by emailed(file,
// reason) still signals.
void Model::setPhase(const Phase& phase) {
    if (phase == m_phase) return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void Model::setSendingAllowed(bool allowed) {
    const bool changed = allowed != m_sendingAllowed;
    m_sendingAllowed = allowed;
    if (changed) Q_EMIT sendingAllowedChanged();
    if (m_config.consent && m_config.consent->set) m_config.consent->set(allowed);
    record(allowed ? QStringLiteral("report sending switched on")
                   : QStringLiteral("report sending switched off"));
}

void Model::setClose(std::function<void()> close) {
    m_close = std::move(close);
}

void Model::close() {
    if (m_close) m_close();
}

bool Model::hasText() const {
    return !m_text.trimmed().isEmpty();
}

bool Model::canSend() const {
    return m_phase.kind == Phase::Kind::writing && m_sendingAllowed && hasText();
}

// Only the presence of an address is tested here, not its form.
bool Model::canEmail() const {
    return m_phase.kind == Phase::Kind::writing && m_config.supportEmail && hasText();
}

QString Model::desktopFailure() const {
    return m_config.appName +
           QStringLiteral(" could not write a file to your Desktop either, so the report was not saved.");
}

QString Model::reportText() const {
    return Builder::reportText(m_text, m_config.appName,
                               m_config.installID ? m_config.installID() : QString(),
                               m_config.diagnostics ? m_config.diagnostics() : QString(), Facts::current());
}

void Model::send() {
    if (!canSend()) return;
    // Leaving the writing phase first makes canSend() false, so a second call during the request
    // does nothing.
    setPhase(Phase::sending());
    // Facts, identifier and diagnostics are read once for both forms, so a file kept after a
    // failure holds the same details as the body that was posted, whatever has changed since.
    const Facts facts = Facts::current();
    const QString installID = m_config.installID ? m_config.installID() : QString();
    const QString diagnostics = m_config.diagnostics ? m_config.diagnostics() : QString();
    const QString text = m_text;
    const QByteArray body = Builder::body(text, m_config.appName, installID, diagnostics, facts);
    const QString reportText = Builder::reportText(text, m_config.appName, installID, diagnostics, facts);

    if (m_config.appToken.isEmpty() || !Request::isHeaderSafe(m_config.appToken)) {
        // Nothing leaves the computer without the service's token, and nothing was tried: the
        // report is kept on the Desktop with what happened.
        keep(QStringLiteral("Nothing was sent: this copy of ") + m_config.appName +
                 QStringLiteral(" has no report token, so it cannot send reports over the internet."),
             reportText);
        return;
    }

    record(QStringLiteral("sending report"));
    // Parked before the thread starts, so the answer finds the model in the list.
    // shared_from_this() needs an owning shared pointer, which create() provides.
    waiting().push_back(shared_from_this());
    HttpSession* session = &m_services.httpSession();
    // The model waits (in waiting()) for the answer, so it outlives the sending. The sending is one
    // of the threads the application's exit cancels and waits for within its bound, so it ends
    // before the waiting models go with the process.
    const auto cancel = std::make_shared<CancelToken>();
    // The worker gets copies of the report's data and a raw pointer to the model, which it passes
    // on as a key without using it. A shared pointer captured here could drop its last reference
    // on the worker thread.
    const bool started = ThreadsAtExit::start(
        [self = this, endpoint = m_config.endpoint, token = m_config.appToken, body, session,
         limit = m_services.limitSeconds, reportText, cancel] {
            Request::Result result = Request::post(endpoint, token, body, *session, limit, cancel.get());
            MainThread::post([self, result = std::move(result), reportText] {
                if (const std::shared_ptr<Model> model = takeWaiting(self)) model->finish(result, reportText);
            });
        },
        [cancel] { cancel->cancel(); });
    if (!started) {
        // No answer will come to take the model out of the list, so it is taken out here;
        // otherwise it would stay there until the process ends.
        takeWaiting(this);
        keep(QStringLiteral("Nothing was sent: the computer could not start another task."), reportText);
    }
}

void Model::finish(const Request::Result& result, const QString& reportText) {
    const Request::Outcome outcome = Request::read(result);
    if (outcome.id) {
        record(QStringLiteral("report sent as ") + *outcome.id);
        draft().clear();
        setPhase(Phase::sent(*outcome.id));
        return;
    }
    keep(outcome.reason, reportText);
}

// The reason becomes part of what the user reads. If the Desktop fails too, the sentences are
// joined: "Could not reach Orvane (The request timed out.)." is followed by a blank and
// desktopFailure(). The draft is then kept, since no other copy was written.
void Model::keep(const QString& reason, const QString& reportText) {
    const std::optional<QString> saved =
        Desktop::save(reportText, m_config.appName, m_services.wallClock().now());
    // The event gets the file's name without its folder.
    record(QStringLiteral("report not sent (") + reason + QStringLiteral("); saved ") +
           (saved ? QFileInfo(*saved).fileName() : QStringLiteral("nothing")));
    if (saved) {
        draft().clear();
        setPhase(Phase::saved(*saved, reason));
    } else {
        setPhase(Phase::failed(reason + QLatin1Char(' ') + desktopFailure()));
    }
}

void Model::emailInstead() {
    if (!canEmail()) return;
    const std::optional<QString> saved =
        Desktop::save(reportText(), m_config.appName, m_services.wallClock().now());
    if (!saved) {
        record(QStringLiteral("report not saved for email"));
        setPhase(Phase::failed(desktopFailure()));
        return;
    }
    record(QStringLiteral("report saved for email as ") + QFileInfo(*saved).fileName());
    draft().clear();
    // Set before the mail program is started, because the callback below compares the phase with
    // exactly this one.
    setPhase(Phase::emailed(*saved));
    // Where nothing writes mail, the screen says so once the mail program has answered.
    Mail::compose(*m_config.supportEmail, m_config.appName + QStringLiteral(" problem report"), *saved,
                  m_services.desktop(),
                  [self = weak_from_this(), file = *saved](bool started) {
                      // The weak pointer lets the model go while the mail program still runs. A
                      // late answer is dropped once the user has gone back or the phase has
                      // changed in another way.
                      const std::shared_ptr<Model> model = self.lock();
                      if (started || !model || model->m_phase != Phase::emailed(file)) return;
                      model->setPhase(Phase::emailed(file, Mail::noMail));
                  },
                  m_services.mailProgram, m_services.mailPatienceMs);
}

void Model::copyReport() {
    Clipboard::copyText(reportText());
    record(QStringLiteral("report copied"));
}

void Model::tryAgain() {
    // A failure leaves the draft alone, so there is nothing to restore, unlike in backToWriting().
    if (m_phase.kind == Phase::Kind::failed) setPhase(Phase::writing());
}

void Model::backToWriting() {
    if (m_phase.kind != Phase::Kind::emailed) return;
    // emailInstead() emptied the draft, so it is filled again from the model's text. The file
    // already on the Desktop stays there.
    draft() = m_text;
    record(QStringLiteral("report back from email"));
    setPhase(Phase::writing());
}

} // namespace ReportProblem
