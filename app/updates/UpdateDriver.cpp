/*
 * Translates the updater's calls into stages of one update window, and the window's buttons into
 * answers for the updater. Callbacks that must wait for the person are kept in optional members
 * and moved out before they are called, so a kept one is answered at most once. m_session holds
 * what is displayed, and its handlers lead back to the methods here. m_personAsked decides whether
 * an error is shown or just recorded, and m_installChosen lets a ready update proceed without a
 * second question. Updates found unasked go to the idle installer or are dismissed.
 */
#include "updates/UpdateDriver.h"

#include "records/Branding.h"
#include "records/FlightRecorder.h"
#include "updates/UpdateAutoInstall.h"

#include "updates/UpdateWindow.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QStringDecoder>

namespace {

using Kind = UpdateSession::Stage::Kind;

void record(const QString& event, const FlightRecorder::Fields& fields) {
    FlightRecorder::shared().record(event, fields);
}

} // namespace

UpdateDriver::UpdateDriver(QObject* parent) : QObject(parent) {
    // The handlers hold a QPointer, so one that is called after the driver has gone does nothing.
    QPointer<UpdateDriver> self(this);
    m_session.onInstall = [self] {
        if (self) self->chooseInstall();
    };
    m_session.onLater = [self] {
        if (self) self->later();
    };
    m_session.onCancel = [self] {
        if (self) self->cancelRun();
    };
    m_session.onClose = [self] {
        if (self) self->close();
    };
    m_session.onRetry = [self] {
        if (self) self->tryAgain();
    };
}

UpdateDriver::~UpdateDriver() {
    // The window was built on m_session, so it is deleted here, before the members are destroyed.
    delete m_window;
}

// ---------------------------------------------------------------------------------------------
// The session's answers

void UpdateDriver::answerFound(Choice choice) {
    if (!m_foundReply) return;
    Reply reply = std::move(*m_foundReply);
    // Emptied before the call, because the reply may lead straight to a new question. A reset
    // afterwards would throw away the reply just stored for it.
    m_foundReply.reset();
    reply(choice);
}

void UpdateDriver::chooseInstall() {
    // The choice and the stage are set before the answer, since the reply may run on into
    // showReadyToInstallAndRelaunch. That method reads the choice and sets a later stage, which
    // must not be overwritten here.
    m_installChosen = true;
    m_session.setStage(Kind::downloading);
    m_session.setReceived(0);
    answerFound(Choice::install);
}

void UpdateDriver::later() {
    answerFound(Choice::dismiss);
    hide();
    // From here on an error of this run is recorded without opening the window.
    m_personAsked = false;
}

void UpdateDriver::cancelRun() {
    // Whatever still arrives of this run is not installed on the person's earlier choice.
    m_installChosen = false;
    if (m_cancel) {
        // Moved out first, since the call may come back into dismissUpdateInstallation, which
        // resets the same member.
        Action cancel = std::move(*m_cancel);
        m_cancel.reset();
        cancel();
    }
    // Does nothing unless a found update is still waiting for its answer, so cancelling is valid
    // at any stage.
    answerFound(Choice::dismiss);
    hide();
    m_personAsked = false;
}

void UpdateDriver::close() {
    if (m_acknowledge) {
        // The updater's acknowledgement was kept while the message was on screen; it is passed on
        // now, once, before the window goes.
        Action acknowledge = std::move(*m_acknowledge);
        m_acknowledge.reset();
        acknowledge();
    }
    hide();
    m_personAsked = false;
}

void UpdateDriver::tryAgain() {
    if (m_acknowledge) {
        Action acknowledge = std::move(*m_acknowledge);
        m_acknowledge.reset();
        acknowledge();
    }
    // The old run is acknowledged before the new one begins. The window stays open, and the new
    // run sets its stage.
    retry();
}

void UpdateDriver::resetForNewSession() {
    // Clears what the last run left behind, so an earlier Install does not carry over to a new
    // update. The kept callbacks are not touched here.
    m_installChosen = false;
    m_session.setReceived(0);
    m_session.setExpected(0);
    m_session.setExtraction(0);
    m_session.setNotes({});
    m_session.setNotesFailed(false);
    m_session.setNotesURL(std::nullopt);
    m_session.setReleased(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The window

void UpdateDriver::show() {
    // Set even when there is no widget application, so showUpdateInFocus knows the state without a
    // window.
    m_shown = true;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const bool first = !m_window;
    if (first) {
        auto* window = new UpdateWindow(m_session);
        QPointer<UpdateDriver> self(this);
        window->onCloseButton = [self] {
            if (self) self->windowShouldClose();
        };
        m_window = window;
    }
    // Centred when it opens; a window already on screen stays where the person put it.
    if (first || !m_window->isVisible()) {
        if (QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Done after show, because the frame's size is not known to Qt until the window is on screen.
    fitOnScreen();
}

void UpdateDriver::fitOnScreen() {
    if (!m_window) return;
    QScreen* screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect frame = m_window->frameGeometry();
    const QRect fitted = UpdateWindow::fitted(frame, screen->availableGeometry());
    if (fitted == frame) return;
    if (fitted.height() < frame.height())
        m_window->setFixedHeight(m_window->height() - (frame.height() - fitted.height()));
    m_window->move(fitted.topLeft());
    m_window->repaint();
}

void UpdateDriver::hide() {
    m_shown = false;
    if (m_window) m_window->hide();
}

bool UpdateDriver::windowShouldClose() {
    // The close button means whatever the stage's own button means: cancel during work, later for
    // an offer, close for a result. While installing it does nothing. The answer is always false,
    // as hiding is left to those handlers.
    switch (m_session.stage().kind) {
    case Kind::checking:
    case Kind::downloading:
    case Kind::extracting:
        m_session.onCancel();
        break;
    case Kind::found:
        m_session.onLater();
        break;
    case Kind::installing:
        break;
    case Kind::upToDate:
    case Kind::failed:
        m_session.onClose();
        break;
    }
    return false;
}

void UpdateDriver::preview(const QString& stage, const std::optional<QString>& notesFile) {
    m_session.setVersion(Branding::version());
    m_session.setReleased(QDateTime::currentDateTimeUtc());
    if (notesFile) {
        QFile file(*notesFile);
        // A file that cannot be opened leaves the notes as they were.
        if (file.open(QIODevice::ReadOnly))
            m_session.setNotes(ReleaseNotes::parse(QString::fromUtf8(file.readAll())));
    }
    m_session.setNotesURL(QUrl(Branding::releaseNotesURL(m_session.version())));
    if (stage == QLatin1String("checking")) {
        m_session.setStage(Kind::checking);
    } else if (stage == QLatin1String("downloading")) {
        m_session.setStage(Kind::downloading);
        // Sample figures that put the progress at about 62 percent.
        m_session.setExpected(3'140'000);
        m_session.setReceived(1'950'000);
    } else if (stage == QLatin1String("installing")) {
        m_session.setStage(Kind::installing);
    } else if (stage == QLatin1String("uptodate")) {
        m_session.setStage(Kind::upToDate);
    } else if (stage == QLatin1String("failed")) {
        m_session.setStage(UpdateSession::Stage::failed(
            QStringLiteral("The download from ") + Branding::siteHost +
            QStringLiteral(" stopped part way. Check this computer is online and press Try Again.")));
    } else {
        // Any other stage name shows the offer.
        m_session.setStage(Kind::found);
    }
    QPointer<UpdateDriver> self(this);
    // Replaces the real handler, so Install in a preview changes the stage and answers no updater.
    m_session.onInstall = [self] {
        if (self) self->m_session.setStage(Kind::downloading);
    };
    show();
}

// ---------------------------------------------------------------------------------------------
// The updater's calls

void UpdateDriver::showUpdatePermissionRequest(std::function<void(bool)> reply) {
    // Agrees at once, without asking the person.
    reply(true);
}

void UpdateDriver::showUserInitiatedUpdateCheck(Action cancel) {
    resetForNewSession();
    // Set after the reset and before any result arrives, so that an error of this check is shown.
    m_personAsked = true;
    m_cancel = std::move(cancel);
    m_session.setStage(Kind::checking);
    show();
}

void UpdateDriver::showUpdateFound(const UpdateItem& item, State state, Reply reply) {
    // The check is over, so its cancellation no longer applies.
    m_cancel.reset();
    const QString version = item.displayVersion;
    const bool ready = state.stage != State::Stage::notDownloaded;
    if (state.userInitiated) {
        m_personAsked = true;
        // Stored before chooseInstall below, which answers through it.
        m_foundReply = std::move(reply);
        m_session.setVersion(version);
        m_session.setReleased(item.date);
        m_session.setNotesURL(item.releaseNotesURL ? item.releaseNotesURL : item.fullReleaseNotesURL);
        // An empty description leaves the notes alone; they can still arrive through
        // showUpdateReleaseNotes.
        if (!item.description.isEmpty()) m_session.setNotes(ReleaseNotes::parse(item.description));
        // The person asked and the update is already downloaded, so that counts as the choice to
        // install and no offer is shown.
        if (ready)
            chooseInstall();
        else
            m_session.setStage(Kind::found);
        show();
        return;
    }
    if (ready && installsAutomatically()) {
        QPointer<UpdateDriver> self(this);
        // The reply is held by the waiting action and not in m_foundReply, so the window's buttons
        // cannot answer it meanwhile.
        UpdateAutoInstall::shared().installWhenIdle(version, [self, reply] {
            // Marked as chosen so that showReadyToInstallAndRelaunch goes ahead without opening
            // the window.
            if (self) self->m_installChosen = true;
            reply(Choice::install);
        });
        return;
    }
    record(QStringLiteral("update-found-quietly"), {{QStringLiteral("offeredVersion"), version}});
    reply(Choice::dismiss);
}

void UpdateDriver::showUpdateReleaseNotes(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(data);
    // One invalid UTF-8 sequence discards the whole text, so garbled notes are not shown. An empty
    // list of sections then counts as failed notes.
    if (decoder.hasError()) text.clear();
    const QList<ReleaseNotes::Section> notes = ReleaseNotes::parse(text);
    m_session.setNotes(notes);
    m_session.setNotesFailed(notes.isEmpty());
}

void UpdateDriver::showUpdateReleaseNotesFailedToDownload(const UpdateError& error) {
    m_session.setNotesFailed(true);
    record(QStringLiteral("update-notes-failed"),
           {{QStringLiteral("errorCode"), QString::number(error.code())}});
}

void UpdateDriver::showUpdateNotFound(const UpdateError&, Action acknowledge) {
    m_cancel.reset();
    // Kept until the person closes the window or tries again.
    m_acknowledge = std::move(acknowledge);
    m_session.setStage(Kind::upToDate);
    show();
}

void UpdateDriver::showUpdaterError(const UpdateError& error, Action acknowledge) {
    m_cancel.reset();
    // The run has failed, so the open question is dropped without an answer.
    m_foundReply.reset();
    record(QStringLiteral("update-error"), {{QStringLiteral("domain"), error.domain()},
                                            {QStringLiteral("errorCode"), QString::number(error.code())}});
    if (m_personAsked) {
        m_acknowledge = std::move(acknowledge);
        m_session.setStage(UpdateSession::Stage::failed(error.sentence()));
        show();
        return;
    }
    // Nobody asked, so the error is acknowledged at once and the record above is its trace.
    acknowledge();
}

void UpdateDriver::showDownloadInitiated(Action cancel) {
    m_cancel = std::move(cancel);
    m_session.setStage(Kind::downloading);
    // Back to zero because showDownloadDidReceiveData adds to this figure.
    m_session.setReceived(0);
}

void UpdateDriver::showDownloadDidReceiveExpectedContentLength(quint64 bytes) {
    m_session.setExpected(bytes);
}

void UpdateDriver::showDownloadDidReceiveData(quint64 bytes) {
    // The argument is the size of one piece, not a total: 1000 and then 500 bytes give 1500.
    m_session.setReceived(m_session.received() + bytes);
}

void UpdateDriver::showDownloadDidStartExtractingUpdate() {
    // The download's cancellation stays: Cancel while unpacking still stops the install.
    m_session.setStage(Kind::extracting);
    m_session.setExtraction(0);
}

void UpdateDriver::showExtractionReceivedProgress(double fraction) {
    m_session.setExtraction(fraction);
}

void UpdateDriver::showReadyToInstallAndRelaunch(Reply reply) {
    // True after Install was pressed or the idle installer ran. Cancel clears it, so an update
    // that still becomes ready is offered again below.
    if (m_installChosen) {
        m_session.setStage(Kind::installing);
        reply(Choice::install);
        return;
    }
    // The answer comes later through answerFound, from the Install or Later button.
    m_foundReply = std::move(reply);
    m_session.setStage(Kind::found);
    show();
}

void UpdateDriver::showInstallingUpdate(bool applicationTerminated, Action) {
    m_session.setStage(Kind::installing);
    record(QStringLiteral("update-installing"),
           {{QStringLiteral("version"), m_session.version()},
            {QStringLiteral("terminated"),
             applicationTerminated ? QStringLiteral("true") : QStringLiteral("false")}});
}

void UpdateDriver::showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledge) {
    record(QStringLiteral("update-installed"),
           {{QStringLiteral("relaunched"), relaunched ? QStringLiteral("true") : QStringLiteral("false")}});
    acknowledge();
    hide();
    m_personAsked = false;
}

void UpdateDriver::showUpdateInFocus() {
    // A run that never opened the window is not brought to the front.
    if (m_shown) show();
}

void UpdateDriver::dismissUpdateInstallation() {
    // The kept callbacks are dropped without being called: the updater itself is ending the
    // session, so no answer is due.
    m_foundReply.reset();
    m_cancel.reset();
    m_acknowledge.reset();
    m_installChosen = false;
    hide();
    m_personAsked = false;
}
