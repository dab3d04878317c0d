/*
 * Takes an update from the feed to a relaunched new version, one cycle at a time, and hands each
 * decision to the driver or the delegate. Loading, downloading and unpacking run as jobs on other
 * threads; they get copies of what they need and send results back through a shared mailbox to the
 * main thread. A result carries the number of its cycle and is dropped once that cycle has ended,
 * so the check with current() comes before the cycle is touched. The downloaded update outlives
 * its cycle, which lets a later cycle offer or install it without a second download. A cycle ends
 * in finish(), which cleans up, sets the next timed check and passes on a request that waited.
 */
#include "updates/Updater.h"

#include "platform/PreferencesDomain.h"
#include "platform/ThreadsAtExit.h"
#include "records/CoreError.h"
#include "records/IsoDate.h"
#include "records/JsonFields.h"
#include "records/Race.h"
#include "updates/ArchiveUnpacker.h"
#include "updates/FeedTool.h"
#include "updates/ReleaseSignature.h"
#include "updates/UpdateRelaunch.h"
#include "updates/UpdateTransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>

namespace {

// A missing value differs from a stored false here: start() asks the person while nothing is
// stored, and either answer ends the asking.
const QString checksKey = QStringLiteral("automaticChecks");
const QString downloadsKey = QStringLiteral("automaticDownloads");
const QString lastCheckKey = QStringLiteral("lastCheck");
// Why the release notes are not shown when their loading could not even start.
const QString notesNotStarted = QStringLiteral("The release notes could not be loaded: the computer could not start "
                                               "another task.");

// Calls `onDrop` on the main thread when the last copy of a reply or action goes away unused.
struct DropGuard {
    // Becomes null when the updater is destroyed, and the guard then does nothing.
    QPointer<QObject> owner;
    std::function<void()> onDrop;
    // Shared by the copies of one reply or action, so the first use of one copy spends them all.
    bool used = false;
    ~DropGuard() {
        if (used || !owner || !onDrop) return;
        QMetaObject::invokeMethod(owner, std::move(onDrop), Qt::QueuedConnection);
    }
};

// The test for an empty path matters: QDir takes an empty path as the current directory, which
// would then be deleted. Callers rely on this and pass the empty path of a staging folder that was
// never made or was given away.
void removeTree(const QString& path) {
    if (!path.isEmpty()) QDir(path).removeRecursively();
}

// The one folder at the top of an unpacked archive that is a bundle of `identifier` at `version`,
// holding `program`; throws UpdateError otherwise.
QString bundleIn(const QString& unpacked, const QString& identifier, const QString& version,
                 const QString& program) {
    // Hidden and system entries are listed too, so an extra dot file beside the bundle makes the
    // count 2 and the archive is refused.
    const QFileInfoList top =
        QDir(unpacked).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QString wrong = QStringLiteral("The update does not hold a copy of the application at version ") +
                          version + QLatin1Char('.');
    // isDir() follows links, so a link to a folder would pass as a folder without the separate
    // test.
    if (top.size() != 1 || top.first().isSymLink() || !top.first().isDir())
        throw UpdateError(UpdateError::unpackFailed, wrong);
    const QString bundle = top.first().filePath();
    QFile file(QDir(bundle).filePath(InstallFolder::infoFileName));
    if (!file.open(QIODevice::ReadOnly)) throw UpdateError(UpdateError::unpackFailed, wrong);
    // A file that does not parse, for instance one cut in the middle by the limit of 65,536 bytes,
    // gives an empty object, and the comparison below then refuses the bundle.
    const QJsonObject info = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    // The version is the one the feed announced, so an archive with a valid signature that holds
    // another version is still refused.
    if (JsonFields::string(info, QStringLiteral("CFBundleIdentifier")) != identifier ||
        JsonFields::string(info, QStringLiteral("CFBundleVersion")) != version)
        throw UpdateError(UpdateError::unpackFailed, wrong);
    const QFileInfo executable(QDir(bundle).filePath(program));
    if (executable.isSymLink() || !executable.isFile() || !executable.isExecutable())
        throw UpdateError(UpdateError::unpackFailed, wrong);
    return bundle;
}

// A file name for the downloaded archive, from the last part of its address.
QString archiveName(const QUrl& url) {
    // The name is reduced to plain characters because it becomes part of a path. "My App.zip"
    // becomes "My_App.zip", ".zip" becomes "update.zip", and an address that ends in a slash gives
    // "update".
    QString name = url.fileName();
    static const QString allowed =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    for (QChar& c : name)
        if (!allowed.contains(c)) c = QLatin1Char('_');
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("update"));
    return name.left(120);
}

} // namespace

Updater::Updater(Configuration configuration, UpdaterUserDriver& driver, UpdaterDelegate& delegate,
                 QObject* parent)
    : QObject(parent), m_config(std::move(configuration)), m_driver(driver), m_delegate(delegate) {
    m_mailbox->target = this;
    // Covers the archive and the release notes, which go through this client. The feed's helper
    // program gets the same setting separately in begin().
    if (!m_config.certificateAuthorities.isEmpty())
        m_http->setCertificateAuthorities(m_config.certificateAuthorities);
    if (m_config.feedProgram.isEmpty()) m_config.feedProgram = FeedTool::program();
    // An update held back by holdForQuit() is put in place at this signal.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Updater::installAtQuit);
}

// The timers go first because their callbacks use this object directly. Jobs are not waited for;
// clearing the mailbox under its lock lets a post in progress finish and turns later ones into
// nothing.
Updater::~Updater() {
    m_config.scheduler->cancel(m_timer);
    disarmDeadline();
    {
        // A job still running ends by itself; what it posts from now on goes nowhere.
        std::lock_guard lock(m_mailbox->lock);
        m_mailbox->target = nullptr;
    }
    if (m_cycle) m_cycle->cancel->cancel();
    if (m_notesCancel) m_notesCancel->cancel();
    m_relaunch.reset();
    // A staged update that was never installed is deleted with the updater, so the next run has to
    // download it again.
    if (m_staged) removeTree(m_staged->staging);
}

qint64 Updater::successor() const {
    return m_relaunch ? qint64(m_relaunch->pid()) : -1;
}

// ---------------------------------------------------------------------------------------------
// Switches and the schedule

std::optional<UpdateError> Updater::start() {
    if (m_started) return std::nullopt;
    // Without a usable key m_started stays false, and request() and schedule() then do nothing.
    if (!ReleaseSignature::publicKey(m_config.publicKey))
        return UpdateError(
            UpdateError::notStarted,
            QStringLiteral("This copy has no key to check updates with, so it cannot update itself."));
    m_started = true;
    // No cycle can have begun yet, since request() needs m_started and start() runs through once.
    // A staging folder of this run therefore cannot be taken for a leftover.
    if (m_config.canInstall) InstallFolder::removeLeftovers(m_config.installFolder);
    // The answer may come long after start() has returned, so the callback holds a guarded
    // pointer. Until then the setting reads as off and schedule() below sets no timer; the
    // answer's setter calls schedule() again.
    if (!PreferencesDomain::current().copyValue(checksKey, m_config.preferencesDomain)) {
        QPointer<Updater> self(this);
        m_driver.showUpdatePermissionRequest([self](bool automaticChecks) {
            if (self) self->setAutomaticallyChecksForUpdates(automaticChecks);
        });
    }
    schedule();
    return std::nullopt;
}

// A value that is missing or not a boolean reads as off.
bool Updater::automaticallyChecksForUpdates() const {
    return JsonFields::boolean(PreferencesDomain::current()
                                   .copyValue(checksKey, m_config.preferencesDomain)
                                   .value_or(QJsonValue()))
        .value_or(false);
}

// The value is stored before schedule() reads it back. Turning checks off also cancels a timer
// that is already set, because schedule() cancels before it decides.
void Updater::setAutomaticallyChecksForUpdates(bool on) {
    PreferencesDomain::current().setValue(checksKey, QJsonValue(on), m_config.preferencesDomain);
    schedule();
}

bool Updater::automaticallyDownloadsUpdates() const {
    return JsonFields::boolean(PreferencesDomain::current()
                                   .copyValue(downloadsKey, m_config.preferencesDomain)
                                   .value_or(QJsonValue()))
        .value_or(false);
}

// Nothing is rescheduled: offer() reads the setting each time, so a change counts from the next
// offer.
void Updater::setAutomaticallyDownloadsUpdates(bool on) {
    PreferencesDomain::current().setValue(downloadsKey, QJsonValue(on), m_config.preferencesDomain);
}

// A stored value that is not text or not a readable date counts as no check at all, and schedule()
// then uses the first delay.
std::optional<QDateTime> Updater::lastUpdateCheckDate() const {
    const std::optional<QJsonValue> value =
        PreferencesDomain::current().copyValue(lastCheckKey, m_config.preferencesDomain);
    if (!value) return std::nullopt;
    const std::optional<QString> text = JsonFields::string(*value);
    return text ? IsoDate::parse(*text) : std::nullopt;
}

void Updater::recordCheck() {
    PreferencesDomain::current().setValue(lastCheckKey, QJsonValue(IsoDate::format(m_config.clock->now())),
                                          m_config.preferencesDomain);
}

// May be called at any time, since it replaces the timer it set before.
void Updater::schedule() {
    m_config.scheduler->cancel(m_timer);
    m_timer = 0;
    if (!m_started || !automaticallyChecksForUpdates()) return;
    qint64 delay = firstCheckDelayMs;
    // The delay is what is left of the interval. If the interval were 10 hours, a check 4 hours
    // ago would give 6 hours, and one 12 hours ago would give 0, a check as soon as the scheduler
    // allows.
    if (const std::optional<QDateTime> last = lastUpdateCheckDate()) {
        const qint64 since = last->msecsTo(m_config.clock->now());
        // A last check in the future (the clock was set back) counts as one just now.
        delay = since < 0 ? checkIntervalMs : std::max<qint64>(0, checkIntervalMs - since);
    }
    m_timer = m_config.scheduler->after(delay, [this] {
        // Cleared first, because the check can lead back to schedule(), which would otherwise
        // cancel a timer that has already fired.
        m_timer = 0;
        checkForUpdatesInBackground();
    });
}

// ---------------------------------------------------------------------------------------------
// Cycles

void Updater::checkForUpdateInformation() {
    request(Kind::information);
}

void Updater::checkForUpdates() {
    request(Kind::user);
}

void Updater::checkForUpdatesInBackground() {
    request(Kind::background);
}

void Updater::request(Kind kind) {
    if (!m_started) return;
    if (m_cycle) {
        if (kind == Kind::user && m_cycle->kind == Kind::user) {
            m_driver.showUpdateInFocus();
            return;
        }
        // One request waits: a person's check, else the strongest of those made meanwhile. A
        // person's check is never replaced, since no window would then answer them; it covers what
        // the others would do (a downloaded update is offered to them as downloaded).
        if (kind == Kind::user || !m_waiting || (*m_waiting != Kind::user && int(kind) > int(*m_waiting)))
            m_waiting = kind;
        return;
    }
    begin(kind);
}

void Updater::begin(Kind kind) {
    // The fresh number is what makes late results of earlier cycles fail current(id).
    m_cycle = Cycle{kind, ++m_nextCycle, std::make_shared<CancelToken>(), std::nullopt, {}, {}};
    const quint64 id = m_cycle->id;
    if (kind == Kind::install) {
        // Deferred, so the action that asked returns first, as every other callback does.
        post([this, id] {
            if (current(id)) install();
        });
        return;
    }
    // The false means that a driver that merely drops its cancel action does not cancel the check.
    if (kind == Kind::user)
        m_driver.showUserInitiatedUpdateCheck(action([this, id] { cancelCycle(id); }, false));
    // Recorded before the result is known, so a failed check also waits a full interval; finish()
    // calls schedule(), which would otherwise see the old date and could check again at once. An
    // information check leaves the date alone.
    if (kind == Kind::user || kind == Kind::background) recordCheck();
    const QUrl feed(m_config.feedURL, QUrl::StrictMode);
    const QString feedProgram = m_config.feedProgram;
    const QString authorities = m_config.certificateAuthorities;
    const qint64 deadlineMs = m_config.feedDeadlineMs;
    // A deadline and a cancellation both stop the job through the same token. This flag is how the
    // job tells them apart when it words its error.
    const std::shared_ptr<std::atomic<bool>> late = armDeadline(id, deadlineMs);
    // The job takes copies of the settings and does not read the updater's members from its
    // thread. It captures this just to hand it to the calls posted to the main thread.
    work([this, mailbox = m_mailbox, id, feed, feedProgram, authorities, deadlineMs,
          late](const CancelToken& cancel) {
        QList<UpdateItem> items;
        std::optional<UpdateError> error;
        if (!UpdateTransfer::isSecure(feed)) {
            // User name and password are taken out of the address before it appears in a message.
            error =
                UpdateError(UpdateError::feedUnreachable,
                            QStringLiteral("The update feed ") + feed.toDisplayString(QUrl::RemoveUserInfo) +
                                QStringLiteral(" is not a secure (https) address, so it was not loaded."));
        } else {
            try {
                // Loaded by a helper program, so the check leaves no HTTP or TLS library behind here.
                const UpdateFeed::Parsed parsed =
                    UpdateFeed::parse(FeedTool::fetch(feedProgram, feed, authorities, deadlineMs, &cancel));
                if (!parsed.error.isEmpty())
                    error = UpdateError(UpdateError::feedUnreadable, parsed.error);
                else
                    items = parsed.items;
            } catch (const CoreError& e) {
                error = UpdateError(UpdateError::feedUnreachable,
                                    late->load() ? FeedTool::lateSentence(feed, deadlineMs)
                                                 : e.sentence());
            }
        }
        post(mailbox, [this, id, items, error] {
            // The deadline slot is shared by successive cycles, so a late result must not disarm
            // the one a newer cycle has set.
            if (current(id)) disarmDeadline();
            onFeed(id, items, error);
        });
    });
}

void Updater::onFeed(quint64 id, const QList<UpdateItem>& items, const std::optional<UpdateError>& error) {
    if (!current(id)) return;
    if (error) {
        fail(*error);
        return;
    }
    // The delegate chooses among the items. It is outside code that may end the cycle during the
    // call, so the cycle is checked again afterwards.
    const std::optional<UpdateItem> best = m_delegate.bestValidUpdate(items);
    if (!current(id)) return;
    if (!best) {
        m_delegate.didNotFindUpdate();
        const UpdateError none(UpdateError::noUpdate, QStringLiteral("No newer version is available."));
        // A person's check stays open until the driver runs or drops the acknowledgement, and
        // other requests wait meanwhile. A background check ends here without a window.
        if (m_cycle->kind == Kind::user)
            m_driver.showUpdateNotFound(none, action(
                                                  [this, id, none] {
                                                      if (current(id)) finish(none);
                                                  },
                                                  true));
        else
            finish(none);
        return;
    }
    m_cycle->item = best;
    m_delegate.didFindValidUpdate(*best);
    if (!current(id)) return;
    // An information check stops once the delegate has heard of the update: no offer, no download.
    if (m_cycle->kind == Kind::information) {
        finish(std::nullopt);
        return;
    }
    offer(*best);
}

void Updater::offer(const UpdateItem& item) {
    // Both version and address must match for the earlier download to be reused. A release put up
    // again under the same version at a new address is fetched afresh.
    const bool downloaded =
        m_staged && m_staged->item.version == item.version && m_staged->item.archiveURL == item.archiveURL;
    if (m_staged && !downloaded) discardStaged();
    const bool person = m_cycle->kind == Kind::user;
    // The silent download needs a cycle no person asked for, the setting switched on and a folder
    // that can be changed. A person gets the offer even with automatic downloads on.
    if (!person && !downloaded && automaticallyDownloadsUpdates() && m_config.canInstall) {
        download(false);
        return;
    }
    UpdaterUserDriver::State state;
    state.userInitiated = person;
    state.stage = downloaded ? UpdaterUserDriver::State::Stage::downloaded
                             : UpdaterUserDriver::State::Stage::notDownloaded;
    m_driver.showUpdateFound(
        item, state, ask([this, downloaded](UpdaterUserDriver::Choice choice) {
            if (choice != UpdaterUserDriver::Choice::install) {
                finish(std::nullopt);
            } else if (!m_config.canInstall) {
                // The update is still offered in a folder that cannot be changed, so the person
                // learns of it; the refusal comes with the answer.
                fail(UpdateError(
                    UpdateError::notStarted,
                    QStringLiteral("This copy is in a folder it cannot change, so it cannot update "
                                   "itself. Install the new version the way this one was installed.")));
            } else if (downloaded && m_staged) {
                // The staged update is looked up again because the answer can come much later than
                // the offer.
                readyToInstall();
            } else {
                download(true);
            }
        }));
    // The driver may answer within the call above and end the cycle, hence the test of m_cycle.
    // Notes already in the feed's item make the load unnecessary.
    if (person && m_cycle && item.description.isEmpty()) fetchNotes(item);
}

// The load has a token of its own, so finish() does not stop it. Notes that arrive after the cycle
// are dropped by current(id), and a newer load cancels the older one.
void Updater::fetchNotes(const UpdateItem& item) {
    if (!item.releaseNotesURL) return;
    const quint64 id = m_cycle->id;
    const QUrl url = *item.releaseNotesURL;
    if (m_notesCancel) m_notesCancel->cancel();
    m_notesCancel = std::make_shared<CancelToken>();
    auto token = m_notesCancel;
    const UpdateTransfer::Limit limit{m_config.notesDeadlineMs, QStringLiteral("The release notes from ")};
    // The application's exit cancels it and waits for it within its bound (ThreadsAtExit); all it
    // reaches of this updater is through the mailbox.
    const bool started = ThreadsAtExit::start([this, mailbox = m_mailbox, http = m_http, id, url, token, limit] {
        QByteArray data;
        std::optional<UpdateError> error;
        try {
            data = UpdateTransfer::fetch(*http, url, notesMaxBytes, token.get(), limit);
        } catch (const CoreError& e) {
            error = UpdateError(UpdateError::downloadFailed, e.sentence());
        }
        post(mailbox, [this, id, data, error] {
            if (!current(id)) return;
            if (error)
                m_driver.showUpdateReleaseNotesFailedToDownload(*error);
            else
                m_driver.showUpdateReleaseNotes(data);
        });
    }, [token] { token->cancel(); });
    if (!started) m_driver.showUpdateReleaseNotesFailedToDownload(UpdateError(UpdateError::downloadFailed, notesNotStarted));
}

// The address, size and signature are checked before a folder is made or a byte is loaded. With
// shown false the driver hears nothing of the progress, though failures still reach it.
void Updater::download(bool shown) {
    const quint64 id = m_cycle->id;
    const UpdateItem item = *m_cycle->item;
    if (!UpdateTransfer::isSecure(item.archiveURL)) {
        fail(UpdateError(UpdateError::downloadFailed,
                         QStringLiteral("The update's address is not a secure (https) address, so it was not "
                                        "downloaded.")));
        return;
    }
    if (item.archiveLength <= 0) {
        fail(UpdateError(
            UpdateError::downloadFailed,
            QStringLiteral("The update feed gives no size for the update, so it was not downloaded.")));
        return;
    }
    if (item.signature.isEmpty()) {
        fail(UpdateError(UpdateError::signatureFailed,
                         ReleaseSignature::sentence(ReleaseSignature::Result::missing)));
        return;
    }
    if (shown) m_driver.showDownloadInitiated(action([this, id] { cancelCycle(id); }, false));

    const QString folder = m_config.installFolder;
    auto unreported = std::make_shared<std::atomic<quint64>>(0);
    // The time allowed grows with the size. An archive of 50,000,000 bytes at a slowest rate of
    // 100,000 bytes per second adds 500 seconds, that is 500,000 ms. The division comes first, so
    // a part of a second is lost; a rate of 0 adds nothing.
    const qint64 deadlineMs =
        m_config.downloadDeadlineMs +
        (m_config.slowestDownloadBytesPerSecond > 0
             ? item.archiveLength / m_config.slowestDownloadBytesPerSecond * 1000
             : 0);
    const std::shared_ptr<std::atomic<bool>> late = armDeadline(id, deadlineMs);
    work([this, mailbox = m_mailbox, http = m_http, free = m_config.freeBytes, id, shown, item, folder,
          unreported, deadlineMs, late](const CancelToken& cancel) {
        std::optional<UpdateError> error;
        QString staging;
        QString archive;
        try {
            staging = InstallFolder::makeStaging(folder);
            archive = staging + QLatin1Char('/') + archiveName(item.archiveURL);
            UpdateTransfer::Progress progress;
            if (shown) {
                progress.expected = [this, mailbox, id](quint64 bytes) {
                    post(mailbox, [this, id, bytes] {
                        if (current(id)) m_driver.showDownloadDidReceiveExpectedContentLength(bytes);
                    });
                };
                progress.received = [this, mailbox, id, unreported](quint64 bytes) {
                    // Only the chunk that finds the counter at 0 posts a call; later ones just add
                    // to it. Chunks of 1000, 2000 and 3000 bytes that arrive before the main
                    // thread gets to it are reported once as 6000, so a fast download does not
                    // flood the event queue.
                    if (unreported->fetch_add(bytes) != 0) return;
                    post(mailbox, [this, id, unreported] {
                        const quint64 got = unreported->exchange(0);
                        if (current(id) && got > 0) m_driver.showDownloadDidReceiveData(got);
                    });
                };
            }
            UpdateTransfer::download(*http, item.archiveURL, archive, item.archiveLength, progress, &cancel,
                                     free, {deadlineMs, QStringLiteral("The update from ")});
        } catch (const CoreError& e) {
            // Asked first, because a passed deadline also cancels the token and would otherwise be
            // reported as a cancellation.
            if (late->load())
                error = UpdateError(UpdateError::downloadFailed,
                                    UpdateTransfer::lateSentence(QStringLiteral("The update from "), item.archiveURL, deadlineMs));
            else
                error = UpdateError(cancel.cancelled() ? UpdateError::cancelled : UpdateError::downloadFailed,
                                    e.sentence());
            removeTree(staging);
            staging.clear();
        }
        if (cancel.cancelled()) {
            // The cycle is over: nobody takes the download.
            removeTree(staging);
            staging.clear();
        }
        post(mailbox, [this, id, shown, staging, archive, error] {
            if (current(id)) disarmDeadline();
            if (!current(id)) {
                removeTree(staging);
                return;
            }
            // From here the folder belongs to the cycle, and finish() deletes it unless
            // onUnpacked() passes it on.
            m_cycle->staging = staging;
            m_cycle->archive = archive;
            onDownloaded(id, shown, error);
        });
    });
}

void Updater::onDownloaded(quint64 id, bool shown, const std::optional<UpdateError>& error) {
    if (error) {
        fail(*error);
        return;
    }
    if (shown) {
        m_driver.showDownloadDidStartExtractingUpdate();
        if (!current(id)) return; // cancelled from the driver's call
    }
    const UpdateItem item = *m_cycle->item;
    const QString staging = m_cycle->staging;
    const QString archive = m_cycle->archive;
    const QString key = m_config.publicKey;
    const QString identifier = m_config.bundleIdentifier;
    const QString program = QFileInfo(m_config.program).fileName();
    // Fractions replace one another, so only the newest is kept, unlike the byte counts of the
    // download, which are added up.
    auto latest = std::make_shared<std::atomic<double>>(0.0);
    auto reporting = std::make_shared<std::atomic<bool>>(false);
    work([=, this, mailbox = m_mailbox](const CancelToken& cancel) {
        std::optional<UpdateError> failure;
        QString bundle;
        try {
            // Nothing of the archive is read as an archive before its signature holds.
            const ReleaseSignature::Result signature =
                ReleaseSignature::verifyFile(archive, item.signature, key);
            if (signature != ReleaseSignature::Result::valid)
                throw UpdateError(UpdateError::signatureFailed, ReleaseSignature::sentence(signature));
            const QString unpacked = staging + QStringLiteral("/unpacked");
            // mkdir fails when the folder already exists, so unpacking begins in a new, empty
            // folder with permissions for its owner only.
            if (!QDir().mkdir(unpacked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                throw UpdateError(UpdateError::unpackFailed,
                                  QStringLiteral("The update could not be unpacked."));
            ArchiveUnpacker::unpack(
                archive, unpacked,
                [this, mailbox, id, shown, latest, reporting](double fraction) {
                    if (!shown) return;
                    latest->store(fraction);
                    if (reporting->exchange(true)) return;
                    post(mailbox, [this, id, latest, reporting] {
                        // Cleared before the value is read. A fraction stored after the read then
                        // posts a call of its own; in the other order the last one could be lost.
                        reporting->store(false);
                        if (current(id)) m_driver.showExtractionReceivedProgress(latest->load());
                    });
                },
                &cancel);
            bundle = bundleIn(unpacked, identifier, item.version, program);
        } catch (const UpdateError& e) {
            // Caught ahead of the general case so that its own code, such as signatureFailed, is
            // kept and not turned into unpackFailed.
            failure = e;
        } catch (const CoreError& e) {
            failure = UpdateError(cancel.cancelled() ? UpdateError::cancelled : UpdateError::unpackFailed,
                                  e.sentence());
        }
        // A cancelled cycle's folder goes with the job, whether or not the updater is still there.
        if (cancel.cancelled()) removeTree(staging);
        post(mailbox, [this, id, shown, staging, bundle, failure] {
            if (!current(id)) {
                // Cancelled while unpacking: what the unpacking wrote after the cycle ended goes too.
                removeTree(staging);
                return;
            }
            onUnpacked(id, shown, bundle, failure);
        });
    });
}

void Updater::onUnpacked(quint64 id, bool shown, const QString& bundle,
                         const std::optional<UpdateError>& error) {
    if (!current(id)) return;
    if (error) {
        fail(*error);
        return;
    }
    // The folder changes owner from the cycle to the staged update. If the cycle kept the path,
    // finish() would delete the bundle that is waiting to be installed.
    m_staged = Staged{*m_cycle->item, m_cycle->staging, bundle};
    m_cycle->staging.clear(); // now the staged update's
    if (shown)
        readyToInstall();
    else
        holdForQuit();
}

// Any answer but install, a dropped reply included, ends the cycle and keeps the staged update, so
// the next check can offer it as downloaded.
void Updater::readyToInstall() {
    m_driver.showReadyToInstallAndRelaunch(ask([this](UpdaterUserDriver::Choice choice) {
        if (choice == UpdaterUserDriver::Choice::install)
            install();
        else
            finish(std::nullopt);
    }));
}

// The delegate may keep the callback and run it long after this cycle has ended, so it asks for a
// new cycle of kind install, which waits its turn if another is running.
void Updater::holdForQuit() {
    const UpdateItem item = m_staged->item;
    QPointer<Updater> self(this);
    const bool taken = m_delegate.willInstallUpdateOnQuit(item, [self] {
        if (self) self->request(Kind::install);
    });
    // Only one side installs: a delegate that returns true takes the matter over, otherwise
    // installAtQuit() does it.
    m_installAtQuit = !taken;
    finish(std::nullopt);
}

void Updater::install() {
    if (!m_staged) {
        fail(UpdateError(UpdateError::installFailed,
                         QStringLiteral("There is no downloaded update to install.")));
        return;
    }
    if (!m_config.canInstall) {
        fail(UpdateError(
            UpdateError::notStarted,
            QStringLiteral("This copy is in a folder it cannot change, so it cannot update itself.")));
        return;
    }
    const quint64 id = m_cycle->id;
    const Staged staged = *m_staged;
    // A cycle of kind install never read the feed, so it has no item until now.
    m_cycle->item = staged.item;
    m_delegate.willInstallUpdate(staged.item);
    m_driver.showInstallingUpdate(false, [] {});
    if (!current(id)) return;
    try {
        // When the swap throws, m_staged has not been touched yet, and the same download can be
        // tried again later.
        m_swap = InstallFolder::swap(m_config.installFolder, staged.bundle);
    } catch (const CoreError& e) {
        fail(UpdateError(UpdateError::installFailed,
                         QStringLiteral("The update could not be put in place: ") + e.sentence()));
        return;
    }
    // Only a copy that is in place is relaunched: what is to reopen in it is noted now.
    m_delegate.willRelaunchApplication();
    // Only the record goes; the folder stays on disk, and its path moves to m_swappedStaging for
    // onRelaunch() to remove if the new copy does not start.
    m_staged.reset();
    m_installAtQuit = false;
    m_swappedStaging = staged.staging;
    // The outcome is posted, not handled inside the callback, because onRelaunch() may destroy
    // this very object.
    m_relaunch =
        std::make_unique<UpdateRelaunch>(m_config.program, m_config.relaunchPatienceMs, *m_config.scheduler,
                                         [this, id](bool started, const QString& why) {
                                             post([this, id, started, why] { onRelaunch(id, started, why); });
                                         },
                                         m_config.handOver ? m_config.handOver() : QByteArray());
}

// The files are put right whether or not the cycle still runs; only the messages to the driver
// depend on it. After a failed start the earlier copy goes back before the staging folder is
// removed.
void Updater::onRelaunch(quint64 id, bool started, const QString& why) {
    if (!started) {
        m_relaunch.reset();
        QString sentence = QStringLiteral("The new version did not start (") + why +
                           QStringLiteral("), so the installed version was kept.");
        if (m_swap) {
            try {
                InstallFolder::rollBack(*m_swap);
            } catch (const CoreError& e) {
                sentence = QStringLiteral("The new version did not start (") + why +
                           QStringLiteral(") and the earlier one could not be put back: ") + e.sentence() +
                           QStringLiteral(" It is kept at ") + m_swap->previous + QLatin1Char('.');
            }
        }
        m_swap.reset();
        removeTree(m_swappedStaging);
        m_swappedStaging.clear();
        m_delegate.didNotRelaunchApplication();
        if (current(id)) fail(UpdateError(UpdateError::installFailed, sentence));
        return;
    }
    // The new copy runs; it removes the earlier copy and the staging folder when it starts.
    m_swap.reset();
    if (!current(id)) return;
    m_driver.showUpdateInstalledAndRelaunched(true, [] {});
    finish(std::nullopt);
    // Comes last, so the driver and the delegate have heard of the success before the application
    // begins to quit.
    if (m_config.quit) m_config.quit();
}

// The number ties a cancel action to its own cycle, so one kept from an earlier window cannot stop
// a later cycle.
void Updater::cancelCycle(quint64 id) {
    if (!current(id)) return;
    m_cycle->cancel->cancel();
    finish(UpdateError(UpdateError::cancelled, QStringLiteral("The update was cancelled.")));
}

void Updater::discardStaged() {
    if (!m_staged) return;
    removeTree(m_staged->staging);
    m_staged.reset();
    m_installAtQuit = false;
}

// Except for an information check, the cycle stays open while the error is shown and ends when the
// driver acknowledges it or drops the action. A question still unanswered is voided first, so its
// late answer does nothing.
void Updater::fail(const UpdateError& error) {
    if (!m_cycle) return;
    const quint64 id = m_cycle->id;
    if (m_cycle->kind == Kind::information) {
        finish(error);
        return;
    }
    m_question = 0;
    m_driver.showUpdaterError(error, action(
                                         [this, id, error] {
                                             if (current(id)) finish(error);
                                         },
                                         true));
}

void Updater::finish(const std::optional<UpdateError>& error) {
    if (!m_cycle) return;
    disarmDeadline();
    m_cycle->cancel->cancel(); // a job of the cycle that still runs stops and drops its result
    removeTree(m_cycle->staging);
    // Cleared before the delegate is told, so the delegate may start a new cycle from that call.
    // The test of m_cycle below allows for this: the waiting request then stays until that cycle
    // ends.
    m_cycle.reset();
    m_question = 0;
    m_delegate.didFinishUpdateCycle(error);
    schedule();
    if (m_waiting && !m_cycle) {
        const Kind next = *m_waiting;
        m_waiting.reset();
        post([this, next] { request(next); });
    }
}

// Does nothing while a cycle is running, or when the delegate took the installation over.
void Updater::installAtQuit() {
    if (!m_installAtQuit || !m_staged || !m_config.canInstall || m_cycle) return;
    m_installAtQuit = false;
    try {
        // The record of the swap is not kept, since no relaunch is watched here that could call
        // for putting the earlier copy back.
        InstallFolder::swap(m_config.installFolder, m_staged->bundle);
        // The new copy starts next time and removes the earlier one then.
        m_staged.reset();
    } catch (const CoreError&) {
        // The installed copy stays as it was; the download is removed with the updater.
    }
}

// ---------------------------------------------------------------------------------------------
// Replies, actions and threads

UpdaterUserDriver::Reply Updater::ask(std::function<void(UpdaterUserDriver::Choice)> handle) {
    const quint64 question = ++m_nextCycle; // numbers shared with the cycles, so never reused
    m_question = question;
    const quint64 id = m_cycle->id;
    QPointer<Updater> self(this);
    auto respond = [self, id, question, handle](UpdaterUserDriver::Choice choice) {
        // An answer counts only while the updater exists, its cycle runs and no newer question or
        // error has taken its place.
        if (!self || !self->current(id) || self->m_question != question) return;
        self->m_question = 0;
        handle(choice);
    };
    auto guard = std::make_shared<DropGuard>();
    guard->owner = this;
    // A driver that lets go of the reply without answering has dismissed the question, so the
    // cycle cannot hang on it.
    guard->onDrop = [respond] { respond(UpdaterUserDriver::Choice::dismiss); };
    return [guard, respond](UpdaterUserDriver::Choice choice) {
        if (guard->used) return;
        guard->used = true;
        respond(choice);
    };
}

// Acknowledgements pass true, because their cycle would stay open for ever if the driver dropped
// them. Cancel actions pass false, because losing the button must not stop the work.
UpdaterUserDriver::Action Updater::action(std::function<void()> handle, bool runWhenDropped) {
    QPointer<Updater> self(this);
    auto run = [self, handle] {
        if (self) handle();
    };
    auto guard = std::make_shared<DropGuard>();
    guard->owner = this;
    if (runWhenDropped) guard->onDrop = run;
    return [guard, run] {
        if (guard->used) return;
        guard->used = true;
        run();
    };
}

void Updater::work(std::function<void(const CancelToken&)> job) {
    std::shared_ptr<CancelToken> token = m_cycle->cancel;
    // The application's exit cancels the job and waits for it within its bound (ThreadsAtExit). A
    // job that cannot get a thread runs cancelled here, and so only reports that it stopped.
    if (!ThreadsAtExit::start([job, token] { job(*token); }, [token] { token->cancel(); })) {
        token->cancel();
        job(*token);
    }
}

// For calls made while the updater is known to exist, on its own thread. They are queued even
// there, so the caller returns before the work runs.
void Updater::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void Updater::post(const std::shared_ptr<Mailbox>& mailbox, std::function<void()> work) {
    // Held while posting, so the updater cannot go away in between; a posted call still waiting
    // when it does is dropped with it.
    std::lock_guard lock(mailbox->lock);
    if (mailbox->target) QMetaObject::invokeMethod(mailbox->target, std::move(work), Qt::QueuedConnection);
}

std::shared_ptr<std::atomic<bool>> Updater::armDeadline(quint64 id, qint64 ms) {
    disarmDeadline();
    auto late = std::make_shared<std::atomic<bool>>(false);
    // The cycle is not ended here: the cancelled job reports back, and its error is shown as a
    // failure.
    m_deadline = m_config.scheduler->after(ms, [this, id, late] {
        m_deadline = 0;
        if (!current(id)) return;
        // Set before the token is cancelled, so a job that stops because of the token already
        // finds the flag.
        late->store(true);
        m_cycle->cancel->cancel();
    });
    return late;
}

// Zero stands for no deadline, which makes a second call harmless.
void Updater::disarmDeadline() {
    if (m_deadline) m_config.scheduler->cancel(m_deadline);
    m_deadline = 0;
}
