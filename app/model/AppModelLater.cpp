// The application model's side roads of the inbox (shots that Dropbox took, the backlog, captures),
// the demo card, and what the user does later with logged shots: resend, retry, Copy Text and the
// kept copies.

#include "model/AppModel.h"
#include "model/AppModelInternals.h"
#include "model/Deliverer.h"
#include "model/DestinationSetUp.h"
#include "platform/MainThread.h"

#include "delivery/CloudFolders.h"
#include "delivery/Router.h"
#include "delivery/RouterPool.h"
#include "intake/Capture.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Sounds.h"
#include "platform/ThreadsAtExit.h"
#include "records/Branding.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/ShotLog.h"
#include "model/WindowRequests.h"
#include "text/TextReader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace {

// The entry a mutation changed, as a list of none or one.
QList<ShotEntry> changedEntries(const ShotLog::Mutation& mutation) {
    return mutation.entry ? QList<ShotEntry>{*mutation.entry} : QList<ShotEntry>{};
}

// The names are joined with bare commas for a record's "kinds" field; an empty list gives an empty
// text.
QString joinKinds(const QList<DestinationKind>& kinds) {
    QStringList names;
    for (DestinationKind kind : kinds)
        names << rawValue(kind);
    return names.join(QLatin1Char(','));
}

} // namespace

// The real services of the later roads.
void laterServices(AppServices::Later& later) {
    later.dropbox = [] { return CloudFolders::dropbox(); };
    later.isDropboxRunning = [] { return CloudFolders::isDropboxRunning(); };
    later.exists = [](const QString& path) { return QFileInfo::exists(path); };
    // Runs one delivery on the pool, in the lane of its destination. The lambda holds its own
    // copies of the shot and the settings, so a setting changed meanwhile does not touch a
    // delivery already started.
    later.deliverOne = [](const Shot& shot, DestinationKind kind, const AppSettings& settings,
                          std::function<void(Delivery)> done) {
        RouterPool::shared().start(
            [shot, kind, settings, done] {
                const Delivery delivery = Router::deliver(shot, kind, settings);
                // The answer goes back through the main thread because the callback carries on
                // with the model's own state, as resendNext() does.
                MainThread::post([done, delivery] { done(delivery); });
            },
            Router::lane(kind));
    };
    later.readText = [](const QString& file, std::function<void(std::optional<QString>, QString)> done) {
        // The watcher belongs to the application object and deletes itself once it has reported,
        // so nobody has to hold it while the reading runs.
        auto* watcher = new QFutureWatcher<QString>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcher<QString>::finished, watcher, [watcher, done] {
            watcher->deleteLater();
            try {
                // result() throws again here whatever the reading threw. That is how a failure on
                // another thread becomes an empty text with a sentence to record, while a
                // successful reading has a text, perhaps an empty one, and no sentence.
                done(watcher->future().result(), QString());
            } catch (const CoreError& error) {
                done(std::nullopt, error.sentence());
            } catch (const std::exception& error) {
                done(std::nullopt, QString::fromLocal8Bit(error.what()));
            }
        });
        // The future is handed over after the signal is connected; the other way round, a reading
        // that ends quickly could finish unnoticed and the callback would never run.
        watcher->setFuture(TextReader::read(file));
    };
    later.readCarefully = [](const QString& file, const QString& helper, double patience,
                             std::function<void(std::optional<QString>)> done) {
        auto* watcher = new QFutureWatcher<std::optional<QString>>(QCoreApplication::instance());
        QObject::connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, watcher,
                         [watcher, done] {
                             watcher->deleteLater();
                             std::optional<QString> text;
                             // This reading reports no reason for a failure: whatever is thrown
                             // leaves the text unset. The caller already has a text from the quick
                             // reading and simply keeps that one.
                             try {
                                 text = watcher->future().result();
                             } catch (...) {
                             }
                             done(text);
                         });
        watcher->setFuture(TextReader::readCarefully(file, helper, patience));
    };
    later.copyText = [](const QString& text) { Clipboard::copyText(text); };
    later.removeKept = [](const QString& name) { RecentStore::remove(name); };
    later.deleteAllKept = [] { return RecentStore::deleteAll(); };
}

// ---------------------------------------------------------------------------------------------
// Shots that left the inbox

void AppModel::shotVanished(const QString& name) {
    // Without a Dropbox folder there is nowhere to look, and the vanished file is passed over
    // without a record.
    const std::optional<QString> dropbox = m_services.later.dropbox();
    if (!dropbox) return;
    // The watcher gives a file name; anything else would lead outside the folder.
    if (!ShotEntry::isPlainFileName(name)) return;
    const QString place = QDir(QDir(*dropbox).filePath(QStringLiteral("Screenshots"))).filePath(name);
    QPointer<AppModel> self(this);
    // The first look also goes through the scheduler, so it happens after this call has returned.
    // The model may be gone by then, hence the guarded pointer here and in the later waits.
    scheduler().after(0, [self, place, name] {
        if (self) self->lookInDropbox(place, name, 0);
    });
}

// Twelve looks in all: at once and after each of eleven quarter-second waits; the give-up comes
// after the twelfth wait.
void AppModel::lookInDropbox(const QString& place, const QString& name, int looks) {
    // Found: from here the shot takes the same road as one that arrived in the inbox, but with its
    // place in the Dropbox folder as its path.
    if (m_services.later.exists(place)) {
        m_dropboxTakingShots = true;
        published(&AppModel::dropboxTakingShotsChanged);
        record(QStringLiteral("dropbox-took-shot"), {{QStringLiteral("name"), name}});
        shotArrived(place, std::nullopt);
        return;
    }
    QPointer<AppModel> self(this);
    scheduler().after(250, [self, place, name, looks] {
        if (!self) return;
        // "looks" counts the looks made before this one. The first look has 0 and passes on 1; the
        // twelfth has 11, and after its wait 11 + 1 reaches 12 and the search ends, about 12 x 250
        // ms = 3 seconds after it began.
        if (looks + 1 >= 12) {
            // Dropbox is held responsible for a shot that was never found only while it is
            // running. If it is not, the search ends with no flag and no record.
            if (self->m_services.later.isDropboxRunning()) {
                self->m_dropboxTakingShots = true;
                self->published(&AppModel::dropboxTakingShotsChanged);
                self->record(QStringLiteral("shot-vanished"), {{QStringLiteral("name"), name}});
            }
            return;
        }
        self->lookInDropbox(place, name, looks + 1);
    });
}

// ---------------------------------------------------------------------------------------------
// The backlog

namespace {

// What the journal knows of a shot's deliveries at start. A shot that was on its way when the
// application quit gets, for each destination the person chose that never answered, a failure that
// says so: its Shot Log line offers it again.
QList<Delivery> journaledDeliveries(const DeliveryJournal::Pending& pending) {
    // Starts from the answers the journal holds and adds to them only for an unfinished shot. With
    // two destinations chosen and an answer from the first, the result is that answer followed by
    // a "quit" failure for the second.
    QList<Delivery> deliveries = pending.deliveries;
    if (!pending.unfinished) return deliveries;
    for (const DestinationKind kind : pending.chosen) {
        // A failed answer counts as an answer too, so a destination that had already refused the
        // shot keeps its own reason and does not get a second failure.
        const bool answered = std::any_of(deliveries.begin(), deliveries.end(),
                                          [kind](const Delivery& d) { return d.kind == kind; });
        if (!answered)
            deliveries << Delivery(kind, false, std::nullopt,
                                   Branding::productName + QStringLiteral(" quit before this delivery finished."),
                                   QStringLiteral("quit"));
    }
    return deliveries;
}

// A shot on its way when the application quit was not caught while it was off.
std::optional<bool> caughtWhileOff(const DeliveryJournal::Pending* pending) {
    // Unset, not false, for the unfinished shot. Callers test this value to decide what counts as
    // backlog, so such a shot is logged but not counted. A shot the journal does not know, with a
    // null pointer here, was caught while off.
    if (pending && pending->unfinished) return std::nullopt;
    return true;
}

} // namespace

ShotEntry AppModel::unloggedEntry(const Shot& shot, std::optional<QString> kept,
                                  const DeliveryJournal::Pending* pending) const {
    // "pending" may be null for a shot the journal knows nothing of; the entry then has no
    // deliveries and no private mark. The mark is either true or unset, never false.
    const bool isPrivate = pending && pending->isPrivate;
    return ShotEntry(shot, clock().now(), std::move(kept), pending ? journaledDeliveries(*pending) : QList<Delivery>(),
                     false, std::nullopt, isPrivate ? std::optional<bool>(true) : std::nullopt,
                     caughtWhileOff(pending));
}

std::optional<DeliveryJournal::Pending> AppModel::takeJournaled(const QString& path) {
    // The lookup uses the cleaned path, so spellings such as "a//b" and "a/./b" find the same
    // note.
    const auto it = m_journalPending.constFind(QDir::cleanPath(path));
    if (it == m_journalPending.cend()) return std::nullopt;
    // Copied before the erase, which ends the life of the value the iterator points to. Taking the
    // note out of the map means a shot gets it once, and that forgetJournaled() no longer settles
    // it.
    const DeliveryJournal::Pending pending = it.value();
    m_journalPending.erase(it);
    return pending;
}

// Closes the journal's note of a shot whose log line was already written. Left in the map, that
// note could have the same shot logged a second time by loggedKeptJournaled() or backlogArrived().
void AppModel::settleLoggedJournaled() {
    if (m_journalPending.isEmpty()) return;
    // A shot's line is appended and its note written next, on this thread, one shot at a time: the
    // only shot the end can have caught between the two is the one of the log's last line.
    const std::optional<ShotEntry> last = m_services.shotLog->newest(365 * 100, clock().now());
    if (!last) return;
    for (auto it = m_journalPending.begin(); it != m_journalPending.end(); ++it) {
        if (it->id != last->id) continue;
        // The id is read through the iterator, so the journal is told before the erase. The erase
        // spoils the iterator, which is harmless because the function returns without another turn
        // of the loop.
        if (m_services.journal) m_services.journal->settled(it->id);
        m_journalPending.erase(it);
        record(QStringLiteral("journal-logged-already"), {{QStringLiteral("id"), last->id}});
        return;
    }
}

// Logs the shots whose copy was already kept when the application ended, reading them from the
// kept copy. Notes without a kept name stay in the map, where backlogArrived() can still claim
// them by path.
void AppModel::loggedKeptJournaled() {
    int count = 0;
    for (auto it = m_journalPending.begin(); it != m_journalPending.end();) {
        const DeliveryJournal::Pending pending = it.value();
        if (!pending.keptName) {
            ++it;
            continue;
        }
        // erase() gives the next position, so this branch must not step the iterator again; the
        // branch above, which erases nothing, steps it itself.
        it = m_journalPending.erase(it);
        const std::optional<Shot> shot = Shot::read(QDir(Paths::recent()).filePath(*pending.keptName));
        if (!shot) continue;
        ShotEntry entry = unloggedEntry(*shot, pending.keptName, &pending);
        // The entry was built from the kept copy; the journal's id replaces the one it got from
        // there, so the log line and the note carry the same id.
        entry.id = pending.id;
        logEntry(entry, pending.id);
        setLastEntry(entry);
        if (entry.caughtWhileOff) ++count;
    }
    backlogKept(count);
}

// Adds to the running total, since the kept shots and those found in the inbox report separately.
// A count of zero publishes and records nothing.
void AppModel::backlogKept(int count) {
    if (count < 1) return;
    m_backlogShots += count;
    published(&AppModel::backlogShotsChanged);
    record(QStringLiteral("backlog-kept"), {{QStringLiteral("count"), QString::number(count)}});
}

void AppModel::forgetJournaled() {
    // The map is emptied first and its notes are settled from the local copy. What is still here
    // by now was claimed by no shot.
    const QHash<QString, DeliveryJournal::Pending> left = std::exchange(m_journalPending, {});
    if (m_services.journal)
        for (const DeliveryJournal::Pending& pending : left)
            m_services.journal->settled(pending.id);
}

void AppModel::backlogArrived(const QStringList& paths) {
    int count = 0;
    for (const QString& path : paths) {
        const std::optional<Shot> shot = Shot::read(path);
        // A file that cannot be read as a shot is passed over before its note is taken, so the
        // note stays in the map.
        if (!shot) continue;
        // What an earlier run delivered of it before it ended without logging the shot: logged with
        // the shot, so that it is not sent there again as if it had gone nowhere.
        const std::optional<DeliveryJournal::Pending> journaled = takeJournaled(path);
        ShotEntry entry = unloggedEntry(*shot, std::nullopt, journaled ? &*journaled : nullptr);
        const bool hidden = entry.isPrivate.value_or(false) &&
                            std::any_of(entry.deliveries.begin(), entry.deliveries.end(),
                                        [](const Delivery& d) { return d.ok; });
        // A private shot that reached the Hidden album keeps no copy, as when it is finished.
        const qint64 days = hidden ? 0 : std::max<qint64>(1, m_settings.keepRecentDays);
        const std::optional<QString> recentName = m_services.kept.keep(shot->url, days);
        entry.recentName = recentName;
        QString journalID = journaled ? journaled->id : QString();
        if (!recentName && days >= 1) {
            // Not kept (a full disk): it must not be found here again as a shot of its own.
            if (journalID.isEmpty()) journalID = shot->id;
            setAside(*shot, journalID);
        }
        logEntry(entry, journalID);
        setLastEntry(entry);
        if (entry.caughtWhileOff) ++count;
    }
    backlogKept(count);
}

// ---------------------------------------------------------------------------------------------
// Captures and the demo card

std::optional<QString> AppModel::captureFailure(Capture::Mode mode, const Capture::Outcome& outcome) {
    // A capture that succeeded and one the person cancelled are both no failure, even when the
    // cancelled one ended with a status other than 0.
    if (outcome.status == 0 || outcome.cancelled()) return std::nullopt;
    // Splits at any kind of line end. "\r\n" stands first so that the pair is taken as one break.
    static const QRegularExpression breaks(
        QStringLiteral("\\r\\n|[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    // This text stands when the tool wrote nothing but line ends. Otherwise the first line that is
    // not empty is used: "\n\nno display\r\nmore" gives "no display".
    QString first = QStringLiteral("the screenshot tool did not finish");
    for (const QString& piece : outcome.stderr.split(breaks, Qt::SkipEmptyParts)) {
        first = piece;
        break;
    }
    return mode.label() + QStringLiteral(": ") + first;
}

namespace {

// The sample picture: a purple field, an orange rounded panel and two lines of white text.
QImage demoPicture() {
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A new QImage holds undefined pixels, so the field is written over them without blending. The
    // usual mode comes back afterwards, as the smooth edges of the panel and the letters must
    // blend with what lies beneath.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(image.rect(), QColor::fromRgbF(0.3f, 0.08f, 0.55f, 1.0f));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath panel;
    // The panel measures 840 x 480: 1280 less 220 on either side, 800 less 160 above and below.
    // The text box below is 800 x 200 and lies inside it.
    panel.addRoundedRect(QRectF(image.rect()).adjusted(220, 160, -220, -160), 40, 40);
    painter.fillPath(panel, QColor::fromRgbF(1.0f, 0.4f, 0.0f, 1.0f));
    const QRectF box = QRectF(image.rect()).adjusted(240, 300, -240, -300);
    const QString text = QStringLiteral("Vantrel\nSample shot for the card");
    QFont font = QGuiApplication::font();
    // The size is set in pixels before the loop reads it back: pixelSize() is -1 for a font set in
    // points, and the loop would then end at once. From 64 it goes down in steps of 2 and stops at
    // 12 even if the text is still too wide.
    font.setPixelSize(64);
    // Set before measuring, since bold letters are wider and the fit has to be that of the font
    // really drawn.
    font.setBold(true);
    // The lines stay whole inside their box: a font too wide for it is set smaller.
    while (font.pixelSize() > 12 &&
           !box.contains(QFontMetricsF(font).boundingRect(box, Qt::AlignCenter, text)))
        font.setPixelSize(font.pixelSize() - 2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
    // The painter must let go of the picture before it is handed out, while the painter itself is
    // still alive.
    painter.end();
    return image;
}

// Gives nothing for a null picture, a failed encoding or an empty result, so a caller that gets
// bytes has a whole PNG.
std::optional<QByteArray> pngData(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG") || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

} // namespace

// Only puts a picture into the inbox, under the name a capture made now would have. No card is
// shown from here: the watcher finds the file and the sample goes the way of a real shot.
void AppModel::demoCard() {
    const QString file = QDir(Paths::inbox())
                             .filePath(Capture::fileName(clock().now(), QString(), QLocale::system(),
                                                         QTimeZone::systemTimeZone()));
    const QImage picture = demoPicture();
    try {
        // The folders have to exist before the file can be opened in the inbox. If they cannot be
        // made, the reason is recorded and nothing is written.
        Paths::ensure();
    } catch (const CoreError& error) {
        record(QStringLiteral("demo-card-failed"), {{QStringLiteral("error"), error.sentence()}});
        return;
    }
    const std::optional<QByteArray> png = pngData(picture);
    if (!png) return;
    // Written under a temporary name and renamed, so the watcher never sees half a picture.
    QSaveFile out(file);
    // A short write counts as a failure as well. Without the commit, QSaveFile drops its temporary
    // file, so a failed attempt leaves no picture in the inbox.
    if (!out.open(QIODevice::WriteOnly) || out.write(*png) != png->size() || !out.commit()) {
        record(QStringLiteral("demo-card-failed"), {{QStringLiteral("error"), out.errorString()}});
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Resend, retry, Copy Text and kept copies

struct AppModel::Resend {
    Shot shot;
    QString id;
    QList<DestinationKind> kinds;
    bool isPrivate = false; // only ever to the Hidden album
    // Index of the destination to send to next; once it equals the number of kinds, the run is
    // ready to be logged.
    qsizetype next = 0;
    // Answers in the order they came, gathered here so that the log is changed once for the whole
    // run.
    QList<Delivery> deliveries;
};

std::optional<QString> AppModel::keptFile(const ShotEntry& entry) {
    const std::optional<QString> file = entry.recentURL(); // nothing unless a plain file name
    // The name in the log can outlive its file, so the disk is asked each time. A folder of that
    // name does not count.
    if (!file || !QFileInfo(*file).isFile()) return std::nullopt;
    return file;
}

void AppModel::announce() {
    published(&AppModel::shotsChanged);
}

void AppModel::followEntry(const std::optional<ShotEntry>& changed) {
    if (!changed) return;
    // The last shot is held apart from the kept list, so it follows the change even when it has no
    // kept copy.
    if (m_lastEntry && m_lastEntry->id == changed->id) setLastEntry(*changed);
    // A known kept copy's entry changed: its rows show the change, or go with the copy.
    const auto known = std::find_if(m_kept.begin(), m_kept.end(),
                                    [&](const ShotEntry& e) { return e.id == changed->id; });
    // An entry equal to the known one changes nothing, which spares the views a rebuild for an
    // edit that was already shown.
    if (known == m_kept.end() || *known == *changed) return;
    // The row is updated in place only while it still stands for the same copy and the shot is not
    // private. An edit that cleared the kept name, for example, makes the names differ and the row
    // goes.
    if (changed->recentName == known->recentName && !changed->isPrivate.value_or(false)) {
        *known = *changed;
        keptChanged();
    } else {
        forgetKept(changed->id);
    }
}

void AppModel::resend(const ShotEntry& entry, const QList<DestinationKind>& kinds) {
    const std::optional<QString> file = keptFile(entry);
    if (!file) {
        record(QStringLiteral("resend-no-file"),
               {{QStringLiteral("id"), entry.id}, {QStringLiteral("kinds"), joinKinds(kinds)}});
        // The views may still offer a copy that is gone from the disk; this lets them look again.
        announce();
        return;
    }
    // A private shot goes to the Hidden album of Photos or nowhere: every other destination is
    // refused, and Photos is sent to once.
    const bool isPrivate = entry.isPrivate.value_or(false);
    QList<DestinationKind> send = kinds;
    if (isPrivate) {
        QList<DestinationKind> refused;
        // For a private shot the list is built anew: Photos asked for twice along with one other
        // kind leaves one Photos to send and puts the second Photos and the other kind among the
        // refused.
        send.clear();
        for (DestinationKind kind : kinds) {
            if (kind == DestinationKind::photos && send.isEmpty())
                send << kind;
            else
                refused << kind;
        }
        if (!refused.isEmpty())
            record(QStringLiteral("resend-private-refused"),
                   {{QStringLiteral("id"), entry.id}, {QStringLiteral("kinds"), joinKinds(refused)}});
        if (send.isEmpty()) {
            announce();
            return;
        }
    }
    auto run = std::make_shared<Resend>();
    // The shot is put together again from its log entry, with the kept copy as its file. It keeps
    // the logged id, by which resendNext() later finds the entry to change.
    run->shot.id = entry.id;
    run->shot.url = *file;
    run->shot.capturedAt = entry.capturedAt;
    run->shot.pixelSize = QSizeF(double(entry.pixelWidth), double(entry.pixelHeight));
    run->shot.bytes = entry.bytes;
    run->shot.isMovie = entry.isMovie.value_or(false);
    run->shot.duration = entry.duration;
    run->id = entry.id;
    run->kinds = send;
    run->isPrivate = isPrivate;
    // Raised here and lowered at the end of resendNext(), so the model counts as busy for the
    // whole run and not just for one delivery.
    raiseBusy();
    QPointer<AppModel> self(this);
    scheduler().after(0, [self, run] {
        if (self) self->resendNext(run);
    });
}

// Sends to one destination per call and is called again by that destination's answer, so they go
// one after another. A failed answer does not stop the run. When no kind is left, the call falls
// through to the logging below.
void AppModel::resendNext(std::shared_ptr<Resend> run) {
    if (run->next < run->kinds.size()) {
        // The index moves on before the sending starts, so the answer finds the next destination
        // already in place, however soon it comes.
        const DestinationKind kind = run->kinds.at(run->next++);
        QPointer<AppModel> self(this);
        const auto next = [self, run](Delivery delivery) {
            if (!self) return;
            run->deliveries << delivery;
            self->resendNext(run);
        };
        // The settings are read again for every destination.
        if (run->isPrivate)
            m_services.router->deliverPrivately(run->shot, m_settings, next, {});
        else
            m_services.later.deliverOne(run->shot, kind, m_settings, next);
        return;
    }
    const QList<Delivery> deliveries = run->deliveries;
    // A private shot that reached the Hidden album keeps no copy, as when it was first sent.
    const bool dropCopy = run->isPrivate && std::any_of(deliveries.begin(), deliveries.end(),
                                                        [](const Delivery& d) { return d.ok; });
    // The row leaves the list now, without waiting for the files thread to remove the copy.
    if (dropCopy) forgetKept(run->id);
    const QDateTime now = clock().now();
    // The edit runs on another thread, so it gets copies of what it needs and does not reach into
    // the model.
    const auto removeKept = m_services.later.removeKept;
    ShotLog* const log = m_services.shotLog;
    const QString name = QFileInfo(run->shot.url).fileName();
    const QString id = run->id;
    editLog([removeKept, log, name, id, deliveries, dropCopy, now] {
        if (dropCopy) removeKept(name);
        return changedEntries(log->mutate(id, [&](ShotEntry& e) {
            // The new answers are added after the older ones; the earlier failures stay in the
            // entry.
            e.deliveries << deliveries;
            if (dropCopy && e.recentName) {
                e.recentName.reset();
                e.deletedAt = now;
            }
        }));
    });
    // editLog() has already raised the count for its own work, so it does not drop to zero between
    // the last delivery and the logging.
    lowerBusy();
    refreshPhotosAccess();
}

void AppModel::retryFailed(const ShotEntry& entry, const QSet<DestinationKind>& leftOut) {
    // Failed destinations without those in "leftOut". If none remain, nothing is recorded or sent.
    const QList<DestinationKind> kinds = DestinationSetUp::retried(entry.failedKinds(), leftOut);
    if (kinds.isEmpty()) return;
    record(QStringLiteral("retry-failed"),
           {{QStringLiteral("id"), entry.id}, {QStringLiteral("kinds"), joinKinds(kinds)}});
    resend(entry, kinds);
}

void AppModel::retryUnseen() {
    if (m_unseenFailureID) {
        // Only the id of the failure is held, so the entry is read afresh from the log. One older
        // than the log's keeping days is not found and nothing is retried; the log is shown and
        // the mark cleared all the same.
        const QList<ShotEntry> entries = m_services.shotLog->entries(m_settings.keepLogDays, clock().now());
        for (const ShotEntry& entry : entries) {
            if (entry.id != *m_unseenFailureID) continue;
            retryFailed(entry);
            break;
        }
    }
    WindowRequests::showSettings(SettingsPane::log);
    setUnseenFailure(std::nullopt, std::nullopt);
}

// Copies text in two steps: the quick reading goes to the clipboard at once, then a careful
// reading may replace it. The single busy unit raised here is lowered on each way out: failure, no
// words, or the end of the careful reading.
void AppModel::copyText(const ShotEntry& entry) {
    const std::optional<QString> file = keptFile(entry);
    if (!file) {
        record(QStringLiteral("copy-text-no-file"), {{QStringLiteral("id"), entry.id}});
        announce();
        return;
    }
    raiseBusy();
    QPointer<AppModel> self(this);
    const QString id = entry.id;
    const QString path = *file;
    m_services.later.readText(path, [self, id, path](std::optional<QString> text, QString error) {
        if (!self) return;
        AppModel& m = *self;
        if (!text) {
            m.record(QStringLiteral("copy-text-failed"),
                     {{QStringLiteral("id"), id}, {QStringLiteral("error"), error}});
            m.lowerBusy();
            return;
        }
        // A reading that worked but found no words leaves the clipboard and the log entry alone,
        // and answers with a sound.
        if (text->isEmpty()) {
            m.record(QStringLiteral("copy-text"),
                     {{QStringLiteral("id"), id}, {QStringLiteral("words"), QStringLiteral("0")}});
            m.m_services.sounds->play(QStringLiteral("Basso"));
            m.lowerBusy();
            return;
        }
        const QString fast = *text;
        m.m_services.later.copyText(fast);
        m.editLog([log = m.m_services.shotLog, id] {
            return changedEntries(log->mutate(id, [](ShotEntry& e) { e.textCopied = true; }));
        });
        m.record(QStringLiteral("copy-text"),
                 {{QStringLiteral("id"), id}, {QStringLiteral("words"), TextReader::count(fast)}});
        // Taken after our own copy, so that this copy is already counted. Taken before, it would
        // look like someone else's change and the careful text could never replace the quick one.
        const qint64 change = m.m_services.clipboard.changeCount();
        m.m_services.later.readCarefully(path, ocrHelper(), TextReader::patience,
                                         [self, fast, change](std::optional<QString> careful) {
                                             if (!self) return;
                                             // The clipboard is written again only if the careful
                                             // text has words, differs from the quick one, and
                                             // nothing else was copied meanwhile. In the other
                                             // cases the quick text stays.
                                             if (careful && !careful->isEmpty() && *careful != fast &&
                                                 self->m_services.clipboard.unchangedSince(change))
                                                 self->m_services.later.copyText(*careful);
                                             self->lowerBusy();
                                         });
    });
}

QList<ShotEntry> AppModel::keptEntries(int limit) const {
    // A negative limit is raised to 0 because mid() takes a length of -1 as "all the rest". A
    // limit beyond the end gives the whole list.
    return m_kept.mid(0, std::max(0, limit));
}

// Works from its arguments alone, since refreshKept() calls it on the files thread, away from the
// model's state.
QList<ShotEntry> AppModel::lookForKept(ShotLog& log, qint64 days, const QDateTime& now) {
    QList<ShotEntry> kept;
    // Read from the log's end, also while a sweep rewrites it.
    for (const ShotEntry& entry : log.recentEntries(std::max<qint64>(1, days), now))
        if (!entry.isPrivate.value_or(false) && keptFile(entry)) kept << entry;
    return kept;
}

void AppModel::refreshKept() {
    // The wish is noted before the check. Three calls during one look therefore lead to a single
    // further look, not three.
    m_keptAgain = true;
    if (m_keptRunning) return; // the look under way looks again when it ends
    m_keptAgain = false;
    m_keptRunning = true;
    SerialQueue& queue = files();
    ShotLog* const log = m_services.shotLog;
    const qint64 days = m_settings.keepRecentDays;
    const QDateTime now = clock().now();
    // The list's change number at the start of the look; takeKept() compares it with the number at
    // the end.
    const quint64 asOf = m_keptChanges;
    QPointer<AppModel> self(this);
    queue.start([self, log, days, now, asOf, edits = m_edits] {
        // The waiting edits run first, so the look finds the log and the copies as those edits
        // leave them.
        edits->run();
        const QList<ShotEntry> kept = lookForKept(*log, days, now);
        MainThread::post([self, asOf, kept] {
            if (!self) return;
            // Cleared before takeKept(), which may itself ask for a new look; with the flag still
            // set, that call would only leave a wish behind.
            self->m_keptRunning = false;
            self->takeKept(asOf, kept);
            // If takeKept() has just started another look, that start also cleared the wish, so a
            // second one is not begun here.
            if (std::exchange(self->m_keptAgain, false)) self->refreshKept();
        });
    });
}

void AppModel::takeKept(quint64 asOf, const QList<ShotEntry>& kept) {
    // A copy kept or deleted here since the look began may be missing from what it found.
    if (asOf != m_keptChanges) {
        // The result is thrown away and the look repeated: taking it could bring back a row just
        // deleted or lose one just added.
        refreshKept();
        return;
    }
    // The same list again leaves the change number alone and the views as they are.
    if (kept == m_kept) return;
    m_kept = kept;
    keptChanged();
}

void AppModel::keptChanged() {
    // Raised with each change of the kept list, so that a look begun earlier can tell that its
    // result is out of date. Code that changes the list must come through here.
    ++m_keptChanges;
    // The Shot Log itself did not change: the views that rebuild as a whole (the menu) follow.
    changedLater();
}

void AppModel::noteKept(const ShotEntry& entry) {
    if (!entry.recentName || !ShotEntry::isPlainFileName(*entry.recentName) || entry.isPrivate.value_or(false))
        return;
    // An older row of the same shot goes first, so that an id appears once in the list.
    forgetKept(entry.id);
    // Newest first; of equal times the one logged later goes after, as the log's order has it.
    const auto at = std::find_if(m_kept.begin(), m_kept.end(),
                                 [&](const ShotEntry& e) { return e.routedAt < entry.routedAt; });
    m_kept.insert(at, entry);
    keptChanged();
}

void AppModel::forgetKept(const QString& id) {
    if (m_kept.removeIf([&](const ShotEntry& e) { return e.id == id; }) > 0) keptChanged();
}

// The road for changes to log lines and kept copies. The edit runs on the files thread and returns
// the entries it changed; the main thread then lets the model follow them, announces the change
// and calls "done". The edit must therefore not touch the model, while "done" may.
void AppModel::editLog(std::function<QList<ShotEntry>()> edit,
                       std::function<void(const QList<ShotEntry>&)> done) {
    SerialQueue& queue = files();
    // Raised before the edit is queued and lowered after "done", so the count covers the whole way
    // there and back.
    raiseBusy();
    QPointer<AppModel> self(this);
    m_edits->add([self, edit = std::move(edit), done = std::move(done)] {
        const QList<ShotEntry> changed = edit();
        MainThread::post([self, changed, done] {
            if (!self) return;
            for (const ShotEntry& entry : changed)
                self->followEntry(entry);
            self->announce();
            if (done) done(changed);
            self->lowerBusy();
        });
    });
    // While quitting, the edits are first offered to a thread of their own, and the queue takes
    // them if that does not start. A run takes all that waits, so a later job on the queue may
    // find nothing left, which does no harm.
    if (!m_quitting || !runEditsAside()) queue.start([edits = m_edits] { edits->run(); });
}

bool AppModel::runEditsAside() {
    // False means that no thread was started here, either because nothing waits or because the
    // start failed; editLog() then falls back to the queue.
    if (!m_edits || !m_edits->pending()) return false;
    return ThreadsAtExit::start([edits = m_edits] { edits->run(); });
}

void AppModel::deleteKept(const ShotEntry& entry) {
    // The row goes at once; the file and the log line follow on the files thread.
    forgetKept(entry.id);
    std::optional<QString> name;
    // A name that is not a plain file name could point outside the kept folder, so no file is
    // removed for it. The log entry is still marked as deleted.
    if (entry.recentName && ShotEntry::isPlainFileName(*entry.recentName)) name = entry.recentName;
    const auto removeKept = m_services.later.removeKept;
    ShotLog* const log = m_services.shotLog;
    const QString id = entry.id;
    const QDateTime now = clock().now();
    editLog(
        [removeKept, log, name, id, now] {
            if (name) removeKept(*name);
            return changedEntries(log->mutate(id, [now](ShotEntry& e) {
                e.recentName.reset();
                e.deletedAt = now;
            }));
        },
        [self = QPointer<AppModel>(this), id](const QList<ShotEntry>&) {
            if (self) self->record(QStringLiteral("shot-deleted"), {{QStringLiteral("id"), id}});
        });
}

void AppModel::deleteAllKept() {
    // An empty list is left alone, so the views are not rebuilt for nothing. The deletion below
    // runs either way, as the folder may hold copies the list does not show.
    if (!m_kept.isEmpty()) {
        m_kept.clear();
        keptChanged();
    }
    const auto deleteAll = m_services.later.deleteAllKept;
    ShotLog* const log = m_services.shotLog;
    const qint64 logDays = m_settings.keepLogDays;
    const QDateTime now = clock().now();
    auto files = std::make_shared<int>(0); // written there, read here once the edit is back
    editLog(
        [deleteAll, log, logDays, now, files] {
            *files = deleteAll();
            QList<ShotEntry> changed;
            for (ShotEntry entry : log->entries(logDays, now)) {
                // Entries without a copy, and those already marked, are passed over, so an earlier
                // deletion keeps its own time.
                if (!entry.recentName || entry.deletedAt) continue;
                entry.recentName.reset();
                entry.deletedAt = now;
                changed << entry;
            }
            // The changed entries go to the log in one update, and the same list is returned for
            // the model to follow.
            log->update(changed);
            return changed;
        },
        [self = QPointer<AppModel>(this), files](const QList<ShotEntry>&) {
            if (self)
                self->record(QStringLiteral("shots-deleted-all"),
                             {{QStringLiteral("files"), QString::number(*files)}});
        });
}
