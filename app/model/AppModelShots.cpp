// The application model's shot road: a settled shot handed to the card, its finishing (delivery,
// keeping or removing the file, the Shot Log line and the outcome), captures from the global
// shortcuts and pasting the other form.

#include "model/AppModel.h"
#include "model/WindowRequests.h"
#include "model/AppModelInternals.h"

#include "model/Deliverer.h"

#include "delivery/CloudFolders.h"
#include "platform/Clock.h"
#include "platform/KeyPoster.h"
#include "platform/Sounds.h"
#include "records/CoreError.h"
#include "records/FreeName.h"
#include "records/Paths.h"
#include "records/RecentStore.h"
#include "records/ShotLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

// ---------------------------------------------------------------------------------------------
// Shot arrival

bool AppModel::inDropbox(const QString& path) {
    const std::optional<QString> dropbox = CloudFolders::dropbox();
    if (!dropbox) return false;
    const QString file = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString screenshots =
        QDir::cleanPath(QDir(*dropbox).absoluteFilePath(QStringLiteral("Screenshots")));
    return Paths::isInside(file, screenshots);
}

QSet<DestinationKind> AppModel::cardDefaults() const {
    if (m_settings.cardDefaults == CardDefaults::lastShot && m_lastEntry && !m_lastEntry->dismissed &&
        !m_lastEntry->isPrivate.value_or(false)) {
        QSet<DestinationKind> kinds;
        for (const Delivery& delivery : m_lastEntry->deliveries)
            if (delivery.ok) kinds.insert(delivery.kind);
        if (!kinds.isEmpty()) return kinds;
    }
    return m_settings.defaultsOn();
}

bool AppModel::cardKeep() const {
    switch (m_settings.keepMode) {
    case KeepMode::keep:
        return true;
    case KeepMode::discard:
    case KeepMode::never:
        return false;
    case KeepMode::last:
        if (!m_lastEntry) return true;
        return m_lastEntry->dismissed || m_lastEntry->isPrivate.value_or(false) || m_lastEntry->recentName ||
               m_lastEntry->deletedAt;
    }
    return true;
}

void AppModel::shotArrived(const QString& url, std::optional<Shot> ready) {
    // A shot that an earlier run delivered and did not live to log (its file was still young at
    // this start): logged as caught while off with what was delivered, not shown or sent again.
    if (m_journalPending.contains(QDir::cleanPath(url))) {
        backlogArrived({url});
        return;
    }
    const QString name = fileName(url);
    if (const std::optional<Shot> shown = card().currentShot();
        shown && QDir::cleanPath(shown->url) == QDir::cleanPath(url)) {
        // Saved from Mark Up: the shot on the card is the marked picture, read again when it is
        // finished.
        if (card().markingUp()) {
            m_changedOnCard.insert(shown->id);
            record(QStringLiteral("shot-file-changed"), {{QStringLiteral("name"), name}});
            return;
        }
        // Anything else put under its name or written into it is a picture of its own, with its own
        // card and line. The shot on the card goes now with its choices; its file is no longer the
        // picture that arrived, so no destination gets it and its line says why for each.
        record(QStringLiteral("shot-file-replaced"), {{QStringLiteral("name"), name}});
    }
    if (!ready) ready = Shot::read(url);
    if (!ready) {
        record(QStringLiteral("shot-unreadable"), {{QStringLiteral("name"), name}});
        return;
    }
    const Shot shot = *ready;
    record(QStringLiteral("shot"), {{QStringLiteral("name"), name},
                                    {QStringLiteral("bytes"), QString::number(shot.bytes)},
                                    {QStringLiteral("px"), shot.caption()}});
    if (!inDropbox(url) && m_dropboxTakingShots) {
        m_dropboxTakingShots = false;
        published(&AppModel::dropboxTakingShotsChanged);
    }

    QSet<DestinationKind> on = cardDefaults();
    auto handoff = std::make_shared<Handoff>();
    if (on.contains(DestinationKind::clipboard)) {
        handoff->saved = m_services.clipboard.save();
        const ClipboardForm form = m_settings.clipboardForm;
        if (const std::optional<qint64> change = copyOwn(url, form)) {
            handoff->change = change;
            handoff->preCopied = true;
            handoff->form = form;
        } else {
            on.remove(DestinationKind::clipboard);
        }
    }

    QPointer<AppModel> self(this);
    card().present(shot, on, m_settings.cardSeconds, m_settings.cardCorner,
                   [self, shot, handoff](const ShotCard::Result& result) {
                       if (!self) return;
                       ++self->m_finishing; // a quit waits for it from here on
                       QMetaObject::invokeMethod(
                           self.data(),
                           [self, shot, handoff, result] {
                               if (!self) return;
                               --self->m_finishing;
                               self->finish(shot, result, *handoff);
                           },
                           Qt::QueuedConnection);
                   });
    if (const std::optional<QRect> shown = card().shownRect()) Q_EMIT cardShown(*shown);
}

// ---------------------------------------------------------------------------------------------
// Finishing

void AppModel::finish(const Shot& shot, const ShotCard::Result& result, const Handoff& handoff) {
    const bool preCopied = handoff.preCopied;
    auto run = std::make_shared<FinishRun>();
    run->busy = std::make_shared<BusyToken>(this);
    run->shot = shot;
    run->result = result;
    run->preCopied = preCopied;
    run->saved = handoff.saved;
    run->change = handoff.change;
    run->copiedForm = handoff.form;
    run->on = result.dismissed ? QSet<DestinationKind>() : result.on;
    auto& clipboard = m_services.clipboard;
    // Its file changed while the card showed it: the shot is the file as it is now.
    const bool changed = m_changedOnCard.remove(shot.id);

    if (!result.dismissed) {
        if (result.markedUp || changed) {
            run->shot = run->shot.reread();
            if (preCopied && run->on.contains(DestinationKind::clipboard)) {
                const ClipboardForm form = m_settings.clipboardForm;
                // Our own copy again: the change count and the form follow it.
                if (const std::optional<qint64> change = copyOwn(run->shot.url, form)) {
                    run->change = change;
                    run->copiedForm = form;
                }
            }
            if (result.markedUp)
                record(QStringLiteral("shot-marked-up"),
                       {{QStringLiteral("name"), fileName(run->shot.url)},
                        {QStringLiteral("bytes"), QString::number(run->shot.bytes)}});
        }
        // On its way from here: a start after an end in the middle logs it, never sends it again.
        if (m_services.journal) {
            QList<DestinationKind> chosen;
            for (const DestinationKind kind : allCases<DestinationKind>())
                if (run->on.contains(kind)) chosen << kind;
            m_services.journal->begin(run->shot.id, run->shot.url, result.isPrivate, chosen);
        }
        if (result.isPrivate) {
            finishPrivately(run);
            return;
        }
        if (result.makeDefault) makeDefault(run->on);
    }

    const Deliverer::Answered answered = noting(run->shot, false);
    // The clipboard: credit the copy made before the card once it is known to have reached where
    // other programs read (some clipboards say so a moment after the copy), or put back what it held.
    if (preCopied && run->on.contains(DestinationKind::clipboard) && run->change) {
        run->on.remove(DestinationKind::clipboard);
        QPointer<AppModel> self(this);
        const auto credit = [self, run, answered](const std::optional<QString>& problem) {
            if (!self) return;
            run->deliveries << (problem ? Delivery(DestinationKind::clipboard, false, std::nullopt, *problem)
                                        : Delivery(DestinationKind::clipboard, true));
            if (answered) answered(run->deliveries.last());
            self->sendOn(run, answered);
        };
        if (clipboard.whenSettled)
            clipboard.whenSettled(*run->change, credit);
        else
            credit(std::nullopt);
        return;
    }
    if (preCopied && run->saved && run->change) clipboard.restore(*run->saved, *run->change);
    sendOn(run, answered);
}

void AppModel::sendOn(std::shared_ptr<FinishRun> run, const std::function<void(const Delivery&)>& answered) {
    // A shot that lies in Dropbox's Screenshots folder is there already.
    run->inDropbox = inDropbox(run->shot.url);
    if (run->inDropbox) {
        run->on.remove(DestinationKind::dropbox);
        if (!run->result.dismissed) run->deliveries << Delivery(DestinationKind::dropbox, true, run->shot.url);
    }

    const AppSettings snapshot = m_settings;
    QPointer<AppModel> self(this);
    if (!run->on.contains(DestinationKind::clipboard)) {
        m_services.router->deliver(
            run->shot, run->on, snapshot,
            [self, run](const QList<Delivery>& results) {
                if (self) self->delivered(run, results);
            },
            answered);
        return;
    }
    // The clipboard goes first and alone, as the delivery always does it; the change count read
    // right after its copy tells later whether the user copied something else since.
    m_services.router->deliver(
        run->shot, {DestinationKind::clipboard}, snapshot,
        [self, run, snapshot, answered](const QList<Delivery>& first) {
            if (!self) return;
            const bool copied =
                std::any_of(first.begin(), first.end(), [](const Delivery& d) { return d.ok; });
            if (copied) {
                run->change = self->m_services.clipboard.changeCount();
                run->copiedForm = snapshot.clipboardForm;
            }
            QSet<DestinationKind> rest = run->on;
            rest.remove(DestinationKind::clipboard);
            self->m_services.router->deliver(
                run->shot, rest, snapshot,
                [self, run, first](const QList<Delivery>& others) {
                    if (self) self->delivered(run, first + others);
                },
                answered);
        },
        answered);
}

std::function<void(const Delivery&)> AppModel::noting(const Shot& shot, bool isPrivate) const {
    if (!m_services.journal) return {};
    return [journal = m_services.journal, id = shot.id, file = shot.url, isPrivate](const Delivery& delivery) {
        journal->note(id, file, delivery, isPrivate);
    };
}

std::optional<QString> AppModel::keepFile(const Shot& shot, qint64 days, bool copy) {
    // Only the file the shot was read from, as it was read: a file written since, or another file
    // put under its name, belongs to the shot it is then, never to this entry.
    if (shot.origin && shot.origin->path == shot.url && shot.origin->size >= 0) {
        struct statx sx {};
        const bool same =
            ::statx(AT_FDCWD, QFile::encodeName(shot.url).constData(), AT_SYMLINK_NOFOLLOW,
                    STATX_INO | STATX_SIZE | STATX_MTIME, &sx) == 0 &&
            quint64(sx.stx_ino) == shot.origin->inode && qint64(sx.stx_size) == shot.origin->size &&
            qint64(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec == shot.origin->modifiedNs;
        if (!same) {
            record(QStringLiteral("shot-file-not-kept"),
                   {{QStringLiteral("name"), fileName(shot.url)}, {QStringLiteral("why"), QStringLiteral("changed")}});
            return std::nullopt;
        }
    }
    const std::optional<QString> kept =
        copy ? m_services.kept.keepCopy(shot.url, days) : m_services.kept.keep(shot.url, days);
    if (!kept && days >= 1 && !copy) setAside(shot, shot.id);
    return kept;
}

namespace {

// The name a shot's file takes in the inbox when it could not be kept: hidden, so that no start and
// no watcher takes it for a new shot, and naming the shot's entry and its own name.
const QString setAsidePrefix = QStringLiteral(".vantrel-shot-");

} // namespace

void AppModel::setAside(const Shot& shot, const QString& journalID) {
    if (QDir::cleanPath(QFileInfo(shot.url).path()) != QDir::cleanPath(Paths::inbox())) return;
    // Only the very file the shot was read from; another file under its name is a shot of its own.
    struct stat st {};
    if (::lstat(QFile::encodeName(shot.url).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (shot.origin && quint64(st.st_ino) != shot.origin->inode))
        return;
    int err = 0;
    const QString aside = FreeName::place(
        shot.url, Paths::inbox(), setAsidePrefix + shot.id + QLatin1Char('-') + fileName(shot.url), &err);
    if (aside.isEmpty()) {
        record(QStringLiteral("shot-set-aside-failed"),
               {{QStringLiteral("name"), fileName(shot.url)},
                {QStringLiteral("error"), CoreError::posix(err, shot.url).reason()}});
        return;
    }
    record(QStringLiteral("shot-set-aside"), {{QStringLiteral("name"), fileName(shot.url)}});
    // A later start finds it there, also when its line has yet to be written, and takes it for this
    // shot's file only when the journal says so.
    if (m_services.journal) {
        m_services.journal->begin(journalID, aside);
        m_services.journal->setAside(shot.id, aside);
    }
}

void AppModel::keepSetAside(const QHash<QString, QString>& noted) {
    static const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(setAsidePrefix) +
                                            QStringLiteral("([0-9A-Fa-f-]{36})-(.+)$"));
    const qint64 days = std::max<qint64>(1, m_settings.keepRecentDays);
    QSet<QByteArray> logged;
    bool read = false;
    int count = 0;
    QStringList paths = noted.keys();
    paths.sort();
    for (const QString& path : paths) {
        // Only a file set aside here, under the very id it was set aside with: any other file of
        // such a name is somebody else's and stays as it is.
        const QRegularExpressionMatch match = pattern.match(fileName(path));
        if (!match.hasMatch() || match.captured(1) != noted.value(path)) continue;
        const QString id = match.captured(1);
        const QString name = match.captured(2);
        if (!read) {
            read = true;
            logged = loggedIDs();
        }
        const std::optional<DeliveryJournal::Pending> journaled = takeJournaled(path);
        const std::optional<Shot> shot = Shot::read(path);
        if (!shot) continue;
        const std::optional<QString> kept = RecentStore::keep(path, days, name);
        if (kept && m_services.journal) m_services.journal->adopted(id);
        if (logged.contains(id.toUtf8())) {
            // Logged once: its line gets the kept copy, and nothing else happens to the shot.
            if (kept) {
                const std::optional<ShotEntry> changed =
                    m_services.shotLog->mutate(id, [&](ShotEntry& e) { e.recentName = kept; }).entry;
                followEntry(changed);
                if (changed) noteKept(*changed);
            }
            if (m_services.journal && journaled) m_services.journal->settled(journaled->id);
            continue;
        }
        const auto waiting = std::find_if(m_unlogged.begin(), m_unlogged.end(),
                                          [&](const Unlogged& u) { return u.entry.id == id; });
        if (waiting != m_unlogged.end()) {
            // Its line still waits for room: it names the kept copy when it goes in.
            if (kept) {
                waiting->entry.recentName = kept;
                if (m_services.journal) m_services.journal->lineWaits(waiting->journalID, waiting->entry);
            }
            continue;
        }
        // Its line was never written: written now, once, with what was delivered of it.
        ShotEntry entry = unloggedEntry(*shot, kept, journaled ? &*journaled : nullptr);
        entry.id = id;
        logEntry(entry, journaled ? journaled->id : QString());
        setLastEntry(entry);
        logged.insert(id.toUtf8());
        if (entry.caughtWhileOff) ++count;
    }
    backlogKept(count);
}

QSet<QByteArray> AppModel::loggedIDs() const {
    QSet<QByteArray> logged;
    const QByteArray bytes = m_services.shotLog->snapshot();
    for (const ShotLog::Line& line : ShotLog::scan(bytes, m_settings.keepLogDays, clock().now()))
        logged.insert(QByteArray(line.id.constData(), line.id.size())); // the bytes go
    return logged;
}

void AppModel::writeJournaledLines(const QList<std::pair<QString, ShotEntry>>& lines) {
    if (lines.isEmpty()) return;
    // The end may have come after a line went in and before the journal heard of it.
    QSet<QByteArray> logged = loggedIDs();
    for (const auto& [journalID, entry] : lines) {
        if (logged.contains(entry.id.toUtf8())) {
            if (m_services.journal) m_services.journal->settled(journalID);
            record(QStringLiteral("journal-logged-already"), {{QStringLiteral("id"), entry.id}});
            continue;
        }
        logEntry(entry, journalID);
        setLastEntry(entry);
        logged.insert(entry.id.toUtf8());
    }
}

bool AppModel::logEntry(const ShotEntry& entry, const QString& journalID) {
    noteKept(entry);
    writeWaitingLines();
    if (m_unlogged.isEmpty()) {
        const ShotLog::Appended appended = m_services.shotLog->appendNow(entry);
        if (appended == ShotLog::Appended::written) {
            if (m_services.journal && !journalID.isEmpty()) m_services.journal->settled(journalID);
            return true;
        }
        writeWaitingLinesSoon(appended == ShotLog::Appended::busy);
    }
    // No room for the line (a full disk), or the log is being rewritten on another thread (a sweep,
    // which this thread never waits for): it waits, behind the lines already waiting, and is tried
    // again later. The journal holds the line itself, so that a start after an end meanwhile writes
    // this very line.
    const QString id = journalID.isEmpty() ? entry.id : journalID;
    if (m_services.journal) m_services.journal->lineWaits(id, entry);
    m_unlogged.append({entry, id});
    record(QStringLiteral("shot-line-waiting"),
           {{QStringLiteral("id"), entry.id}, {QStringLiteral("waiting"), QString::number(m_unlogged.size())}});
    return false;
}

void AppModel::writeWaitingLines() {
    while (!m_unlogged.isEmpty()) {
        const Unlogged& first = m_unlogged.first();
        const ShotLog::Appended appended = m_services.shotLog->appendNow(first.entry);
        if (appended != ShotLog::Appended::written) {
            writeWaitingLinesSoon(appended == ShotLog::Appended::busy);
            return;
        }
        if (m_services.journal && !first.journalID.isEmpty()) m_services.journal->settled(first.journalID);
        record(QStringLiteral("shot-line-written"), {{QStringLiteral("id"), first.entry.id}});
        m_unlogged.removeFirst();
    }
    m_linesPause = 0;
}

void AppModel::writeWaitingLinesSoon(bool busy) {
    if (m_linesRetry) return;
    // A rewrite is over in a moment. Room on a full disk comes back when somebody makes it: asked
    // about again after one second, then half as often each time, at least once a minute.
    if (!busy) m_linesPause = std::clamp<qint64>(m_linesPause * 2, 1000, 60 * 1000);
    QPointer<AppModel> self(this);
    m_linesRetry = scheduler().after(busy ? 100 : m_linesPause, [self] {
        if (!self) return;
        self->m_linesRetry.reset();
        self->writeWaitingLines();
    });
}

void AppModel::makeDefault(const QSet<DestinationKind>& on) {
    AppSettings copy = m_settings;
    for (DestinationKind kind : allCases<DestinationKind>()) {
        DestinationSettings entry = copy.destination(kind);
        entry.onByDefault = on.contains(kind);
        copy.destinations[kind] = entry;
    }
    copy.cardDefaults = CardDefaults::switches;
    setSettings(copy);
    record(QStringLiteral("defaults-from-card"), {{QStringLiteral("on"), ShotCard::onField(on)}});
}

void AppModel::delivered(std::shared_ptr<FinishRun> run, const QList<Delivery>& results) {
    run->deliveries += results;
    const QList<Delivery>& deliveries = run->deliveries;
    const Shot& shot = run->shot;
    const QString name = fileName(shot.url);
    const bool dismissed = run->result.dismissed;
    const AppSettings& settings = m_settings; // read again: the user may have changed them meanwhile

    const bool failed =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return !d.ok; });
    const bool received =
        std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) { return d.ok; });
    const bool onClipboard = std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery& d) {
        return d.kind == DestinationKind::clipboard && d.ok;
    });
    const bool clipboardHoldsMovie = onClipboard && shot.isMovie;
    const bool clipboardHoldsPath =
        onClipboard && run->copiedForm.value_or(settings.clipboardForm) == ClipboardForm::path;

    // Keep the file, or remove it.
    qint64 days = 0;
    if (!dismissed) {
        const bool userKeeps = run->result.keep && settings.keepMode != KeepMode::never;
        // A shot that no destination received is never thrown away.
        const bool kept = failed || clipboardHoldsMovie || clipboardHoldsPath || userKeeps || !received;
        if (!kept) {
            record(QStringLiteral("shot-not-kept"),
                   {{QStringLiteral("name"), name}, {QStringLiteral("mode"), rawValue(settings.keepMode)}});
        } else {
            days = std::max<qint64>(1, settings.keepRecentDays);
            if (!userKeeps) {
                QString reason;
                if (failed)
                    reason = QStringLiteral("shot-kept-after-failure");
                else if (clipboardHoldsPath)
                    reason = QStringLiteral("shot-kept-for-path");
                else if (clipboardHoldsMovie)
                    reason = QStringLiteral("shot-kept-for-clipboard");
                else
                    reason = QStringLiteral("shot-kept-undelivered");
                record(reason, {{QStringLiteral("name"), name}});
            }
        }
    }
    const std::optional<QString> recentName = keepFile(shot, days, run->inDropbox);

    if (recentName) {
        if (!run->inDropbox && clipboardHoldsMovie) {
            // The clipboard refers to the inbox file, which has just moved: point it at the kept
            // copy, unless somebody copied something else since our own copy.
            const QString keptPath = QDir(Paths::recent()).filePath(*recentName);
            auto& clipboard = m_services.clipboard;
            if (run->change && clipboard.unchangedSince(*run->change)) {
                clipboard.copy(keptPath, run->copiedForm.value_or(settings.clipboardForm));
            } else {
                record(QStringLiteral("movie-clipboard-not-followed"),
                       {{QStringLiteral("why"), QStringLiteral("the clipboard changed")}});
            }
        }
    }

    const ShotEntry entry(shot, clock().now(), recentName, deliveries, dismissed, std::nullopt, std::nullopt,
                          std::nullopt,
                          (run->result.textCopied && !dismissed) ? std::optional<bool>(true) : std::nullopt,
                          (run->result.markedUp && !dismissed) ? std::optional<bool>(true) : std::nullopt);
    logEntry(entry, shot.id);
    setLastEntry(entry);
    // After the entry is written, so that the sweep knows whether this copy is a shot's only one.
    if (recentName) sweepRecent();

    if (m_settings.playSound && !dismissed) m_services.sounds->play(QStringLiteral("Pop"));

    const bool seen = card().showOutcome(deliveries, shot.id);
    if (failed && !seen) {
        QStringList labels;
        for (const Delivery& delivery : deliveries)
            if (!delivery.ok) labels << label(delivery.kind);
        setUnseenFailure(QStringLiteral("A shot did not reach ") + labels.join(QStringLiteral(", ")),
                         entry.id);
    }

    refreshPhotosAccess();
    run->busy->release();
}

void AppModel::finishPrivately(std::shared_ptr<FinishRun> run) {
    if (run->preCopied && run->saved && run->change) m_services.clipboard.restore(*run->saved, *run->change);
    QPointer<AppModel> self(this);
    m_services.router->deliverPrivately(
        run->shot, m_settings,
        [self, run](const Delivery& delivery) {
            if (self) self->deliveredPrivately(run, delivery);
        },
        noting(run->shot, true));
}

void AppModel::deliveredPrivately(std::shared_ptr<FinishRun> run, const Delivery& delivery) {
    const Shot& shot = run->shot;
    const QString name = fileName(shot.url);
    run->inDropbox = inDropbox(shot.url);

    std::optional<QString> recentName;
    if (!delivery.ok) {
        const qint64 days = std::max<qint64>(1, m_settings.keepRecentDays);
        recentName = keepFile(shot, days, run->inDropbox);
        record(QStringLiteral("shot-kept-after-failure"),
               {{QStringLiteral("name"), name}, {QStringLiteral("private"), kTrue}});
    } else if (!run->inDropbox) {
        keepFile(shot, 0, false);
    }

    // A private shot stays marked private, also when a copy was kept after a failure: every later
    // road (resend, paste the other form, the card's defaults) must see it as private.
    const ShotEntry entry(shot, clock().now(), recentName, {delivery}, false, std::nullopt, true);
    logEntry(entry, shot.id);
    setLastEntry(entry);

    record(QStringLiteral("shot-private"),
           {{QStringLiteral("name"), name},
            {QStringLiteral("ok"), delivery.ok ? kTrue : kFalse},
            {QStringLiteral("clipboard-restored"), run->preCopied ? kTrue : kFalse}});
    if (m_settings.playSound) m_services.sounds->play(QStringLiteral("Pop"));

    const bool seen = card().showOutcome({delivery}, shot.id);
    if (!delivery.ok && !seen)
        setUnseenFailure(QStringLiteral("A private shot did not reach Photos"), entry.id);

    refreshPhotosAccess();
    run->busy->release();
}

// ---------------------------------------------------------------------------------------------
// Captures from the global shortcuts

void AppModel::capture(Capture::Mode mode) {
    ++m_capturing;
    const int screens = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                            ? int(QGuiApplication::screens().size())
                            : 1;
    QPointer<AppModel> self(this);
    m_services.capture(mode, screens, [self, mode](const Capture::Outcome& outcome) {
        if (!self) return;
        --self->m_capturing;
        const std::optional<QString> failure = captureFailure(mode, outcome);
        // The person asked for this capture and waits for it: a failure is said where they look,
        // each time, also when it is the same as the last.
        if (failure) WindowRequests::sayCaptureFailed(*failure);
        if (self->m_lastCaptureFailure == failure) return;
        self->m_lastCaptureFailure = failure;
        self->published(&AppModel::lastCaptureFailureChanged);
    });
}

// ---------------------------------------------------------------------------------------------
// Paste the other form

std::optional<QString> AppModel::newestShotFile() const {
    if (const std::optional<Shot> shot = card().currentShot()) return shot->url;
    if (!m_lastEntry || m_lastEntry->dismissed || m_lastEntry->isPrivate.value_or(false)) return std::nullopt;
    return keptFile(*m_lastEntry);
}

void AppModel::pasteOtherForm() {
    const ClipboardForm other =
        m_settings.clipboardForm == ClipboardForm::image ? ClipboardForm::path : ClipboardForm::image;
    const QString form = rawValue(other);
    const auto beep = [this] {
        if (m_services.beep) m_services.beep();
    };

    const std::optional<QString> file = newestShotFile();
    if (!file) {
        beep();
        record(QStringLiteral("paste-other-no-shot"), {{QStringLiteral("form"), form}});
        return;
    }
    const Clipboard::Saved saved = m_services.clipboard.save();
    const std::optional<qint64> copied = copyOwn(*file, other);
    if (!copied) {
        beep();
        record(QStringLiteral("paste-other-failed"), {{QStringLiteral("form"), form}});
        return;
    }
    const qint64 change = *copied;

    KeyPoster& poster = m_services.keyPoster ? *m_services.keyPoster : KeyPoster::system();
    if (poster.isTrusted()) {
        QPointer<AppModel> self(this);
        scheduler().after(200, [self, &poster, saved, change, form, beep] {
            if (!self) return;
            // A key posted where it cannot arrive pastes nothing: the other form stays on the
            // clipboard for the person to paste, and the beep tells them so.
            if (const std::optional<QString> why = poster.unreachable()) {
                beep();
                self->record(QStringLiteral("paste-other"), {{QStringLiteral("form"), form},
                                                             {QStringLiteral("pasted"), QStringLiteral("false")},
                                                             {QStringLiteral("why"), *why}});
                return;
            }
            const bool pasted = poster.postPaste();
            self->record(
                QStringLiteral("paste-other"),
                {{QStringLiteral("form"), form},
                 {QStringLiteral("pasted"), pasted ? QStringLiteral("true") : QStringLiteral("false")}});
            // What the clipboard held goes back, unless nothing was pasted or nothing of it could be
            // read (another program's copy that this display does not show): putting back nothing
            // would leave the clipboard empty.
            if (!pasted || (saved.items.isEmpty() && saved.promised.isEmpty())) return;
            self->scheduler().after(800, [self, saved, change] {
                if (self) self->m_services.clipboard.restore(saved, change);
            });
        });
        return;
    }

    // Keys cannot be posted here: the clipboard keeps the other form for the user to paste.
    record(QStringLiteral("paste-other"), {{QStringLiteral("form"), form},
                                           {QStringLiteral("pasted"), QStringLiteral("false")},
                                           {QStringLiteral("why"), QStringLiteral("no Accessibility")}});
    if (m_askedAccessibility) return;
    m_askedAccessibility = true;
    poster.requestTrust();
}
