/*
 * Holds what the tour's views show and does the work behind their buttons, reaching the system
 * through a set of replaceable functions. Setters compare first and publish only a difference, so
 * views can redraw on signals without causing repeats. Slow answers (the capture, the keyring
 * read, the Link test) come back through callbacks that hold a weak pointer to the state. The
 * keyring read and the Link test also carry a number, and an answer whose number is no longer
 * current is dropped. The Link test alone runs on the worker queue, with its result posted back to
 * the main thread.
 */
#include "welcome/WelcomeState.h"

#include "model/AppModel.h"

#include "delivery/Clipboard.h"
#include "delivery/CloudFolders.h"
#include "platform/HttpSession.h"
#include "platform/MainThread.h"
#include "platform/SerialQueue.h"
#include "records/FlightRecorder.h"
#include "records/Keychain.h"
#include "records/Race.h"

#include <QGuiApplication>
#include <QPointer>

WelcomeState::Services WelcomeState::Services::system() {
    Services s;
    s.capture = [](std::function<void(const Capture::Outcome&)> done) {
        // The screen list exists only in a GUI application; without one, or with an empty list,
        // the capture is told 1 screen.
        const int screens = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? int(QGuiApplication::screens().size())
                                : 1;
        Capture::run(Capture::Mode::selection, qMax(1, screens), std::move(done));
    };
    s.linkTest = [](const LinkSettings& settings, const QString& secret, const QDateTime& date,
                    const CancelToken* cancel) {
        return LinkTest::run(settings, secret, date, HttpSession::shared(), cancel);
    };
    s.copyText = [](const QString& text) { Clipboard::copyText(text); };
    s.readSecret = [](QObject* context, Keychain::Asking asking, std::function<void(const Keychain::Found&)> done) {
        Keychain::read(Keychain::linkSecret, context, std::move(done), asking);
    };
    s.dropboxFolder = [] { return CloudFolders::dropboxScreenshots(); };
    s.icloudFolder = [] { return CloudFolders::icloudScreenshots(); };
    s.now = [] { return QDateTime::currentDateTimeUtc(); };
    s.record = [](const QString& event, const QMap<QString, QString>& fields) {
        FlightRecorder::shared().record(event, fields);
    };
    return s;
}

WelcomeState::WelcomeState(AppModel& model, Services services, QObject* parent)
    : QObject(parent), m_model(model), m_services(std::move(services)),
      m_worker(std::make_unique<SerialQueue>()) {}

WelcomeState::~WelcomeState() {
    // A test under way stops at once; the queue then waits for it to return.
    if (m_linkCancel) m_linkCancel->cancel();
    m_worker.reset();
}

// The specific signal goes first, so a listener to changed() runs after the listeners to that
// signal.
void WelcomeState::publish(void (WelcomeState::*signal)()) {
    (this->*signal)();
    Q_EMIT changed();
}

void WelcomeState::record(const QString& event, const QMap<QString, QString>& fields) {
    if (m_services.record) m_services.record(event, fields);
}

void WelcomeState::setTitleStrip(qreal measured) {
    const qreal value = (measured >= 20 && measured <= 60) ? measured : 28; // NaN fails both tests
    if (value == m_titleStrip) return;
    m_titleStrip = value;
    publish(&WelcomeState::geometryChanged);
}

void WelcomeState::setLightsEnd(qreal measured) {
    // Both limits are kept: 160 is stored as it is, while 161 or NaN becomes 60.
    const qreal value = (measured >= 20 && measured <= 160) ? measured : 60;
    if (value == m_lightsEnd) return;
    m_lightsEnd = value;
    publish(&WelcomeState::geometryChanged);
}

void WelcomeState::go(WelcomePane step) {
    if (step == m_pane) return;
    // Set before the settings change, so whatever reads the state during that change already sees
    // the new step.
    m_pane = step;
    if (m_model.settings().welcomeStep != qint64(step))
        m_model.changeSettings([step](AppSettings& s) { s.welcomeStep = qint64(step); });
    record(QStringLiteral("welcome-step"), {{QStringLiteral("step"), welcomeStepNumber(step)}});
    publish(&WelcomeState::paneChanged);
    // The secret is needed once its step shows, not before.
    if (step == WelcomePane::link && !m_secretAsked) readLinkSecret(Keychain::Asking::unlessDeclined);
}

void WelcomeState::move(int count) {
    // Continue on the last step gives 4 + 1 = 5, clamped to 4, which go() then ignores as the step
    // on screen.
    const int target = qBound(0, int(m_pane) + count, 4);
    go(WelcomePane(target));
}

void WelcomeState::readLinkSecret(Keychain::Asking asking) {
    if (!m_services.readSecret) return;
    // Raised when asking, not when answered, so leaving the Link step and coming back does not ask
    // the keyring twice.
    m_secretAsked = true;
    const quint64 question = ++m_secretQuestion;
    QPointer<WelcomeState> self(this);
    m_services.readSecret(this, asking, [self, question](const Keychain::Found& found) {
        // Only the newest question counts: a later read or a typed secret has moved the number on.
        if (!self || self->m_secretQuestion != question) return;
        self->m_secretLocked = found.locked;
        // An answer without a text shows as an empty secret, which keeps linkReady() false.
        self->showLinkSecret(found.text.value_or(QString()));
    });
}

void WelcomeState::linkSecretReached() {
    if (m_secretLocked) readLinkSecret(Keychain::Asking::always);
}

void WelcomeState::refresh() {
    // Both flags are lowered before the read below, which raises m_secretAsked again. On another
    // step no read starts here, and go() makes it when the Link step is reached.
    m_secretAsked = false;
    m_secretLocked = false;
    if (m_pane == WelcomePane::link) readLinkSecret(Keychain::Asking::unlessDeclined);
    setLinkTest({});
    setShot({});
    refreshFolders();
    m_model.refreshPhotosAccess();
}

void WelcomeState::refreshFolders() {
    const std::optional<QString> dropbox =
        m_services.dropboxFolder ? m_services.dropboxFolder() : std::nullopt;
    const std::optional<QString> icloud = m_services.icloudFolder ? m_services.icloudFolder() : std::nullopt;
    if (dropbox == m_dropboxFolder && icloud == m_icloudFolder) return;
    m_dropboxFolder = dropbox;
    m_icloudFolder = icloud;
    publish(&WelcomeState::foldersChanged);
}

void WelcomeState::setShot(const ShotPhase& phase) {
    if (phase == m_shot) return;
    m_shot = phase;
    publish(&WelcomeState::shotChanged);
}

void WelcomeState::setLinkTest(const LinkTestPhase& phase) {
    if (phase == m_linkTest) return;
    m_linkTest = phase;
    publish(&WelcomeState::linkTestChanged);
}

void WelcomeState::takeShot() {
    if (m_shot.kind == ShotPhase::Kind::choosing) return;
    setShot({ShotPhase::Kind::choosing, {}});
    record(QStringLiteral("welcome-take-shot"));
    QPointer<WelcomeState> self(this);
    m_services.capture([self](const Capture::Outcome& outcome) {
        if (!self) return;
        const QString error = outcome.stderr.trimmed();
        // Status 0 counts as taken whatever the error text says. A failure with a message is a
        // refusal; one with nothing but white space, such as "\n", trims to empty and returns the
        // phase to idle, as for a shot called off.
        if (outcome.status == 0)
            self->setShot({ShotPhase::Kind::taken, {}});
        else if (!error.isEmpty())
            self->setShot(ShotPhase::refused(error));
        else
            self->setShot({});
    });
}

void WelcomeState::testLink() {
    if (m_linkTest.kind == LinkTestPhase::Kind::running) return;
    setLinkTest({LinkTestPhase::Kind::running, {}});
    // Settings, secret and date are copied here on the main thread, so the worker never reads the
    // state and later typing does not alter a running test.
    const LinkSettings settings = m_model.settings().link;
    const QString secret = m_linkSecret;
    const QDateTime date = m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
    const quint64 generation = ++m_linkGeneration;
    auto cancel = std::make_shared<CancelToken>();
    m_linkCancel = cancel;
    QPointer<WelcomeState> self(this);
    auto run = m_services.linkTest;
    // The closure shares ownership of the token, so the raw pointer given to the test stays valid
    // after forgetLinkTest() lets go of the member. The weak pointer is only carried through the
    // worker and looked at on the main thread.
    m_worker->start([self, run, settings, secret, date, cancel, generation] {
        const LinkTest::Outcome outcome = run ? run(settings, secret, date, cancel.get())
                                              : LinkTest::Outcome::failed(QStringLiteral("No Link test."));
        MainThread::post([self, outcome, generation] {
            // The tour was closed (or a newer test began) since: this answer is nobody's now.
            if (!self || generation != self->m_linkGeneration) return;
            self->m_linkCancel.reset();
            // The address is copied before the phase changes, so it is already on the clipboard
            // when views hear that the test is done.
            if (outcome.kind == LinkTest::Outcome::Kind::uploaded && self->m_services.copyText)
                self->m_services.copyText(outcome.url.toString(QUrl::FullyEncoded));
            self->setLinkTest(LinkTestPhase::done(outcome));
        });
    });
}

void WelcomeState::forgetLinkTest() {
    // Cancelling alone would not stop an answer already posted. A test begun as generation 1 finds
    // 2 here and is dropped.
    ++m_linkGeneration;
    if (m_linkCancel) m_linkCancel->cancel();
    m_linkCancel.reset();
    setLinkTest({});
}

bool WelcomeState::linkReady() const {
    return m_model.settings().link.isConfigured() && !m_linkSecret.isEmpty();
}

void WelcomeState::setLinkSecret(const QString& secret) {
    ++m_secretQuestion;
    // Typing counts as having asked, so a later move to the Link step does not read the keyring
    // over the typed secret.
    m_secretAsked = true;
    m_secretLocked = false;
    showLinkSecret(secret);
}

// Shared by typing and keyring answers; it leaves the question number and flags to its callers.
void WelcomeState::showLinkSecret(const QString& secret) {
    if (secret == m_linkSecret) return;
    m_linkSecret = secret;
    publish(&WelcomeState::linkSecretChanged);
}
