/*
 * Feeds a list view with the Shot Log: a row for each day, followed by that day's entries, whose
 * JSON lines are decoded when a row's content is asked for. Opening the page or a change in
 * AppModel leads to start(), where a worker builds a ShotLogIndex and posts it to received() on
 * the main thread, which replaces, extends or merges the rows. m_rows, m_index and the m_shown
 * cache must change together, because rows and cache keys hold offsets into the index's bytes.
 * m_job numbers the builds so that late results are dropped, and a closed gate empties the list.
 */
#include "settings/LogListModel.h"

#include "intake/LocaleDates.h"
#include "model/AppModel.h"
#include "model/DestinationSetUp.h"
#include "model/ShotCard.h"
#include "model/WindowRequests.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "records/Branding.h"
#include "records/Keychain.h"
#include "records/RecentStore.h"
#include "records/Shot.h"
#include "records/ShotLog.h"
#include "settings/LogLock.h"
#include "settings/LogThumbnails.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

using Row = ShotLogIndex::Row;

// What drawing one entry row needs, decoded once.
struct LogListModel::Shown {
    // The whole decoded line; the three fields below are worked out from it in shownAt().
    ShotEntry entry;
    QString time;
    QString caption;
    QList<Tag> tags;
};

const QList<LogListModel::WindowChoice>& LogListModel::windowChoices() {
    // The numbers are days. "All" is a window too, of 3650 days or about ten years, so it is not
    // without limit.
    static const QList<WindowChoice> choices{{QStringLiteral("Today"), 1},
                                             {QStringLiteral("7 days"), 7},
                                             {QStringLiteral("30 days"), 30},
                                             {QStringLiteral("All"), 3650}};
    return choices;
}

LogListModel::Services LogListModel::system() {
    Services s;
    s.log = &ShotLog::shared();
    s.workspace = &Workspace::system();
    s.clock = &Clock::system();
    s.lock = &LogLock::shared();
    // start() calls this on the worker thread, so whatever is put here must be able to run off the
    // main thread.
    s.recentBytes = [] { return RecentStore::bytesUsed(); };
    return s;
}

// The job counter is held by a shared pointer because a running worker reads it and may outlast
// the model.
LogListModel::LogListModel(AppModel& model, Services services, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_services(std::move(services)),
      m_job(std::make_shared<std::atomic<quint64>>(0)) {
    // Each entry goes in at QCache's default cost of 1, so this keeps up to 256 decoded rows.
    m_shown.setMaxCost(256);
    // Made here, the thumbnails are a child of the model and go with it; thumbnails passed in get
    // no new parent.
    if (!m_services.thumbnails) m_services.thumbnails = new LogThumbnails(LogThumbnails::make, this);
    connect(m_services.thumbnails, &LogThumbnails::ready, this, &LogListModel::thumbnailReady);
    // The Shot Log changes through the model: follow it.
    connect(&m_model, &AppModel::shotsChanged, this, [this] { scheduleReload(false); });
    connect(&m_model, &AppModel::lastEntryChanged, this, [this] { scheduleReload(false); });
    // Kept copies come and go with every model change: the right column is worked out again.
    connect(&m_model, &AppModel::changed, this, [this] {
        // An empty list has no last row to name in the signal.
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {RightColumnRole, MenuRole});
    });
    if (m_services.lock) connect(m_services.lock, &LogLock::changed, this, &LogListModel::gateChanged);
}

LogListModel::~LogListModel() {
    // Moves the number on, so that a build still running finds itself out of date and stops.
    // Results already posted find their QPointer null.
    m_job->fetch_add(1);
}

// A model without a lock counts as open.
bool LogListModel::gateOpen() const {
    return !m_services.lock || m_services.lock->open();
}

QDate LogListModel::today() const {
    // The date depends on the zone: 23:30 UTC on the 4th is already the 5th in a zone two hours
    // ahead.
    return m_services.clock->now().toTimeZone(m_services.zone).date();
}

// ---------------------------------------------------------------------------------------------
// The page's life

void LogListModel::setWindowDays(int days) {
    // Zero and negative values become a window of one day.
    days = std::max(1, days);
    if (days == m_days) return;
    m_days = days;
    // With the view closed only the number is kept; the next start() sees that it differs from the
    // index's window and builds afresh.
    if (m_openView) start(true);
}

void LogListModel::shown() {
    m_pageShown = true;
    // Behind a closed gate only m_pageShown is set, and gateChanged() opens the view once the gate
    // opens. A second call while the view is open does nothing.
    if (gateOpen() && !m_openView) openViewShown();
}

void LogListModel::hidden() {
    m_pageShown = false;
    // The rows stay, so the next showing can merge into them; emptying the list is left to
    // gateChanged(). Reloads already posted see this flag and do nothing.
    m_openView = false;
    if (m_services.lock) m_services.lock->closed();
}

// Both ways in, shown() and gateChanged(), end here, and both have checked that the page is shown
// and the gate open. Besides loading, it resets the model's backlog count and unseen failure,
// since the log is now in view.
void LogListModel::openViewShown() {
    m_openView = true;
    if (m_services.lock) m_services.lock->cancelRelock();
    start(false);
    m_model.setBacklogShots(0);
    m_model.setUnseenFailure(std::nullopt, std::nullopt);
}

void LogListModel::gateChanged() {
    if (!gateOpen()) {
        // Nothing of the Shot Log stays in the list behind a closed gate.
        m_openView = false;
        // The gate check in received() is not enough alone: if the gate opened again before an old
        // result arrived, the result would pass. Its outdated number stops it.
        m_job->fetch_add(1);
        clear();
        return;
    }
    if (m_pageShown && !m_openView) openViewShown();
}

void LogListModel::reload() {
    // Not fresh means that rows are merged in place, unless start() finds that it has to build
    // from nothing.
    if (m_openView) start(false);
}

void LogListModel::scheduleReload(bool fresh) {
    // Noted before the early return, so that a fresh request joins a reload already posted. Calls
    // with false, true and false in one turn of the event loop give a single start(true).
    m_freshPosted |= fresh;
    if (m_reloadPosted || !m_openView) return;
    m_reloadPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before start(), so that a change signalled from within it can post another
            // reload.
            m_reloadPosted = false;
            const bool fresh = std::exchange(m_freshPosted, false);
            // The view may have closed between the posting and this call.
            if (m_openView) start(fresh);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Loading

void LogListModel::start(bool fresh) {
    if (!gateOpen()) return;
    // fetch_add() returns the old value, so 4 in the counter makes this job 5. Builds with a lower
    // number see the mismatch and stop.
    const quint64 job = m_job->fetch_add(1) + 1;
    // A new window, or rows not all there yet: build afresh and show rows as they come.
    fresh = fresh || !m_index.complete() || m_index.window().days != m_days;
    if (m_loaded) {
        m_loaded = false;
        Q_EMIT loadedChanged();
    }
    // Titles such as "Yesterday" depend on today's date, so each load works them out again.
    m_titles.clear();
    // Job numbers start at 1, so 0 matches no build and the first result of this one counts as
    // new.
    m_receiving = 0;
    const ShotLogIndex::Window window{m_days, m_services.clock->now(), m_services.zone};
    const ShotLogIndex known = m_index; // its lines need no second decode, whatever the window
    // The worker's lambda copies these locals and leaves the members alone, since the model can
    // change or be deleted while it runs. The log is a plain pointer and has to outlive the work.
    const std::shared_ptr<std::atomic<quint64>> counter = m_job;
    ShotLog* log = m_services.log;
    const std::function<qint64()> recentBytes = m_services.recentBytes;
    QPointer<LogListModel> self(this);
    m_worker.dropPending();
    m_worker.start([=] {
        const auto stopped = [counter, job] { return counter->load() != job; };
        // A build that waited behind another may be out of date before it begins.
        if (stopped()) return;
        std::function<void(const ShotLogIndex&)> progress;
        if (fresh)
            progress = [self, job](const ShotLogIndex& partial) {
                MainThread::post([self, job, partial] {
                    // The model lives on the main thread, so its pointer is tested there and not
                    // on the worker. The -1 stands in for a byte count that a partial result does
                    // not have.
                    if (self) self->received(job, partial, -1, true);
                });
            };
        const ShotLogIndex index = ShotLogIndex::build(log->snapshot(), window, &known, progress, stopped);
        // Only a complete index is posted as the final result; a build that was stopped ends here.
        if (!index.complete()) return;
        const qint64 recent = recentBytes ? recentBytes() : 0;
        MainThread::post([self, job, index, recent, fresh] {
            if (self) self->received(job, index, recent, fresh);
        });
    });
}

void LogListModel::received(quint64 job, const ShotLogIndex& index, qint64 recentBytes, bool fresh) {
    // Runs on the main thread. A result may have been posted before a newer build started or the
    // gate closed, so both are checked on arrival.
    if (job != m_job->load() || !gateOpen()) return;
    // A reload merges. A fresh build replaces the rows with its first result and appends the later
    // ones: for job 7 with two partial results and a final one, that is replace, append, append.
    if (!fresh)
        merge(index);
    else if (m_receiving != job)
        replace(index);
    else
        append(index);
    m_receiving = job;
    // Partial results stop here, so loaded and the Recent text change only with the last one.
    if (!index.complete()) return;
    m_loaded = true;
    Q_EMIT loadedChanged();
    const QString holds =
        recentBytes > 0 ? QStringLiteral("Recent holds ") + RecentStore::sizeText(recentBytes) : QString();
    if (holds != m_recentHolds) {
        m_recentHolds = holds;
        Q_EMIT recentHoldsChanged();
    }
}

void LogListModel::clear() {
    m_shown.clear();
    m_titles.clear();
    m_receiving = 0;
    if (m_loaded) {
        m_loaded = false;
        Q_EMIT loadedChanged();
    }
    // Views are spared a reset when there is nothing to drop.
    if (m_rows.isEmpty() && m_index.bytes().isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    m_index = ShotLogIndex();
    endResetModel();
}

void LogListModel::replace(const ShotLogIndex& index) {
    beginResetModel();
    m_index = index;
    m_rows = index.rows();
    // The cache is keyed by byte offset, and the same offset can hold another line in the new
    // snapshot. It has to be empty before endResetModel(), when views start reading again.
    m_shown.clear();
    endResetModel();
}

// More rows of the same build: the rows so far stay as they are.
void LogListModel::append(const ShotLogIndex& more) {
    const qsizetype before = m_rows.size();
    const qsizetype after = more.rows().size();
    m_index = more; // the same snapshot: the rows shown stay valid
    // No new rows, but the index above was still taken over, so its complete() is up to date for
    // the next start().
    if (after <= before) return;
    // Qt wants the last row inclusive: growing from 10 rows to 15 inserts rows 10 to 14.
    beginInsertRows({}, int(before), int(after) - 1);
    m_rows = more.rows();
    endInsertRows();
    // The former last row said that it ended its day because nothing followed it; now a row does.
    if (before > 0) Q_EMIT dataChanged(index(int(before) - 1), index(int(before) - 1), {EndsDayRole});
}

// A reload: rows that stay keep their place; rows that went are removed and new rows inserted where
// they belong. Rows that moved against each other (which reloads never do) make a reset.
void LogListModel::merge(const ShotLogIndex& next) {
    // A reference to the live rows, good only until m_rows is assigned below; the steps after that
    // read from the plan and `to`.
    const QVector<Row>& from = m_rows;
    const QVector<Row>& to = next.rows();
    // With one side empty nothing can be kept, so a reset does the same job.
    if (from.isEmpty() || to.isEmpty()) return replace(next);

    QSet<quint64> fromKeys, toKeys;
    fromKeys.reserve(from.size());
    toKeys.reserve(to.size());
    for (const Row& r : from)
        fromKeys.insert(r.key);
    for (const Row& r : to)
        toKeys.insert(r.key);

    // The plan: runs of kept, removed and inserted rows, in list order.
    enum class Step { keep, remove, insert };
    struct Run {
        Step step;
        qsizetype count;
    };
    QVector<Run> plan;
    QVector<qsizetype> kept(from.size(), -1); // each old row's new position, when kept
    qsizetype i = 0, j = 0;
    // Walks both lists side by side. From A B C to A D C, it keeps A, removes B, which is not in
    // the new list, inserts D, which is not in the old one, and keeps C.
    while (i < from.size() || j < to.size()) {
        if (i < from.size() && j < to.size() && from.at(i).key == to.at(j).key) {
            kept[i] = j;
            if (plan.isEmpty() || plan.last().step != Step::keep) plan.append({Step::keep, 0});
            ++plan.last().count;
            ++i;
            ++j;
        } else if (i < from.size() && !toKeys.contains(from.at(i).key)) {
            if (plan.isEmpty() || plan.last().step != Step::remove) plan.append({Step::remove, 0});
            ++plan.last().count;
            ++i;
        } else if (j < to.size() && !fromKeys.contains(to.at(j).key)) {
            if (plan.isEmpty() || plan.last().step != Step::insert) plan.append({Step::insert, 0});
            ++plan.last().count;
            ++j;
        } else {
            // Reached when the next rows differ although each is found somewhere in the other
            // list, or when one side has ended and the other still has a known key, as a repeated
            // key can cause. No run fits then.
            return replace(next);
        }
    }

    // Every row left in the list now points into the new snapshot: kept rows become their new
    // selves (the change is announced at the end), rows about to go become blanks.
    QVector<Row> rows = from;
    for (qsizetype k = 0; k < rows.size(); ++k) {
        if (kept.at(k) >= 0) {
            rows[k] = to.at(kept.at(k));
        } else {
            rows[k] = Row();
            // No day has this number, so dayTitle() answers nothing for a blank.
            rows[k].day = -1;
        }
    }
    // Rows and index switch together before the first begin call, because views may ask for data
    // between the steps and must not read old offsets in the new bytes.
    m_rows = rows;
    m_index = next;
    m_shown.clear();
    m_titles.clear();

    // `at` is the place in the list being edited and `source` the place in the new rows. For A B C
    // to A D C: keeping A gives 1 and 1, removing B leaves both, inserting D gives 2 and 2, and
    // keeping C ends at 3 and 3.
    qsizetype at = 0, source = 0;
    for (const Run& run : plan) {
        switch (run.step) {
        case Step::keep:
            at += run.count;
            source += run.count;
            break;
        case Step::remove:
            // Neither position moves afterwards, as the rows behind slide into the gap.
            beginRemoveRows({}, int(at), int(at + run.count) - 1);
            m_rows.remove(at, run.count);
            endRemoveRows();
            break;
        case Step::insert:
            beginInsertRows({}, int(at), int(at + run.count) - 1);
            m_rows.insert(at, run.count, Row());
            for (qsizetype k = 0; k < run.count; ++k)
                m_rows[at + k] = to.at(source + k);
            endInsertRows();
            at += run.count;
            source += run.count;
            break;
        }
    }
    Q_ASSERT(m_rows == to);
    // Kept rows may have a changed line, day title or day end, so all of them are announced, once
    // the list has its final shape.
    if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// ---------------------------------------------------------------------------------------------
// Rows

int LogListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: Qt expects 0 children under a valid parent.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> LogListModel::roleNames() const {
    // Starts from Qt's own names, so the standard roles can still be reached by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(DayTitleRole, "dayTitle");
    names.insert(EntryIdRole, "entryId");
    names.insert(TimeRole, "time");
    names.insert(CaptionRole, "caption");
    names.insert(TagsRole, "tags");
    names.insert(RightColumnRole, "rightColumn");
    names.insert(PlaceholderRole, "placeholder");
    names.insert(IsMovieRole, "isMovie");
    names.insert(IsPrivateRole, "isPrivate");
    names.insert(EndsDayRole, "endsDay");
    names.insert(MenuRole, "menu");
    names.insert(RowKeyRole, "rowKey");
    return names;
}

// The pointer belongs to the cache and is good only until the next insertion or clearing, so
// callers use it at once or copy from it. Day rows, blanks and lines that do not decode give null.
const LogListModel::Shown* LogListModel::shownAt(int row) const {
    if (row < 0 || row >= m_rows.size()) return nullptr;
    const Row& r = m_rows.at(row);
    if (r.isDay || r.length <= 0) return nullptr;
    if (const Shown* cached = m_shown.object(r.offset)) return cached;
    // The view points into the index's bytes without copying them. A line that fails to decode is
    // not cached and is tried again at the next call.
    std::optional<ShotEntry> entry =
        ShotEntry::fromJson(QByteArrayView(m_index.bytes().constData() + r.offset, r.length));
    if (!entry) return nullptr;
    auto* shown = new Shown;
    shown->time = LocaleDates::styled(entry->routedAt, LocaleDates::Style::none,
                                      LocaleDates::Style::shortStyle, m_services.locale, m_services.zone);
    shown->caption = entry->caption();
    shown->tags = tags(*entry);
    // Moved last, because the fields above are read from the entry.
    shown->entry = std::move(*entry);
    // The cache takes ownership, and may delete rows used less recently to make room.
    m_shown.insert(r.offset, shown);
    return shown;
}

std::optional<ShotEntry> LogListModel::entry(int row) const {
    // A copy, so the caller can hold it while the model reloads or the cache drops the row.
    if (const Shown* shown = shownAt(row)) return shown->entry;
    return std::nullopt;
}

std::optional<QString> LogListModel::dayTitle(int row) const {
    if (row < 0 || row >= m_rows.size()) return std::nullopt;
    const qint32 day = m_rows.at(row).day;
    // `day` is a place in the index's list of days, and entry rows carry it as well, so they can
    // give their day's title too.
    if (day < 0 || day >= m_index.days().size()) return std::nullopt;
    const QDate date = m_index.days().at(day);
    // Keyed by the date and not by the row, so the title survives rows being added; start(),
    // merge() and clear() empty the cache.
    auto it = m_titles.constFind(date.toJulianDay());
    if (it == m_titles.constEnd())
        it = m_titles.insert(date.toJulianDay(), dayTitle(date, today(), m_services.locale, m_services.zone));
    return *it;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const int row = index.row();
    const Row& r = m_rows.at(row);
    // What laying out the rows asks for comes from the index alone, without decoding the line.
    switch (role) {
    case RowKeyRole: // a line's id and length, or the day
        return QVariant::fromValue<quint64>(r.isDay ? ~r.key : r.key * 1'000'003u + quint64(r.length));
    case KindRole:
        return QVariant::fromValue(r.isDay ? RowKind::day : RowKind::entry);
    case EndsDayRole:
        if (r.isDay) return {};
        // The last row of the list ends its day as well.
        return row + 1 >= m_rows.size() || m_rows.at(row + 1).isDay;
    default:
        break;
    }
    if (r.isDay) {
        switch (role) {
        case KindRole:
            return QVariant::fromValue(RowKind::day);
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case DayTitleRole:
            return dayTitle(row).value_or(QString());
        default:
            return {};
        }
    }
    const Shown* shown = shownAt(row);
    // An entry whose line does not decode keeps its row but has nothing to show for the roles
    // below.
    if (!shown) return {};
    const ShotEntry& e = shown->entry;
    switch (role) {
    case KindRole:
        return QVariant::fromValue(RowKind::entry);
    case DayTitleRole:
        return dayTitle(row).value_or(QString());
    case EntryIdRole:
        return e.id;
    case Qt::DisplayRole:
    case TimeRole:
        return shown->time;
    case CaptionRole:
        return shown->caption;
    case Qt::AccessibleTextRole: {
        QStringList words{shown->time};
        if (!shown->caption.isEmpty()) words << shown->caption;
        // Failure is put into words here, since this role gives nothing but text.
        for (const Tag& tag : shown->tags)
            words << (tag.ok ? tag.text : tag.text + QStringLiteral(" (failed)"));
        return words.join(QStringLiteral(", "));
    }
    case TagsRole:
        return QVariant::fromValue(shown->tags);
    case RightColumnRole:
        return QVariant::fromValue(rightColumn(e));
    case PlaceholderRole:
        return e.isPrivate.value_or(false) ? QStringLiteral("eye.slash") : QStringLiteral("photo");
    case IsMovieRole:
        return e.isMovie.value_or(false);
    case IsPrivateRole:
        return e.isPrivate.value_or(false);
    case EndsDayRole:
        return row + 1 >= m_rows.size() || m_rows.at(row + 1).isDay;
    case MenuRole:
        // rightColumn() asks again whether the kept copy is there, so the menu goes away with it.
        return rightColumn(e) == RightColumn::menu
                   ? QVariant::fromValue(menu(e, DestinationSetUp::missing(m_model.settings()),
                                              Keychain::knownLocked(Keychain::linkSecret)))
                   : QVariant();
    case Qt::DecorationRole: {
        // Without a Recent name there is no file to make a picture from.
        if (!e.recentName) return {};
        if (const std::optional<QImage> picture = m_services.thumbnails->picture(e.id)) return *picture;
        // The picture is made once, off this thread, when the row is first drawn.
        if (const std::optional<QString> path = e.recentURL()) m_services.thumbnails->request(e.id, *path);
        return {};
    }
    default:
        return {};
    }
}

int LogListModel::rowOf(const QString& id) const {
    const quint64 key = ShotLogIndex::idKey(id.toUtf8());
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        // Comparing keys is cheap and rules out most rows; only a match is decoded, and the id
        // itself is then compared in case two ids share a key.
        if (m_rows.at(row).isDay || m_rows.at(row).key != key) continue;
        if (const std::optional<ShotEntry> e = entry(int(row)); e && e->id == id) return int(row);
    }
    return -1;
}

void LogListModel::thumbnailReady(const QString& id) {
    const int row = rowOf(id);
    // The entry may have left the list while its picture was being made.
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {Qt::DecorationRole});
}

QList<LogListModel::DayGroup> LogListModel::groupedDays() const {
    QList<DayGroup> groups;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).isDay) {
            groups.append(DayGroup{dayTitle(row).value_or(QString()), {}});
            continue;
        }
        // Relies on each day's row coming before its entries. Entries that do not decode are left
        // out, while their day still gets a group.
        if (const std::optional<ShotEntry> e = entry(row); e && !groups.isEmpty())
            groups.last().entries.append(*e);
    }
    return groups;
}

// ---------------------------------------------------------------------------------------------
// Actions

void LogListModel::perform(int row, const MenuItem& item) {
    // A copy is needed, as the actions can change the model and with it the rows and the cache.
    const std::optional<ShotEntry> e = entry(row);
    if (!e) return;
    switch (item.action) {
    case MenuItem::Action::retryFailed:
        m_model.retryFailed(*e);
        break;
    case MenuItem::Action::sendTo:
        // Sending needs a destination; an item without one does nothing.
        if (!item.kind) break;
        DestinationSetUp::choose(m_model, *e, *item.kind);
        break;
    case MenuItem::Action::copyText:
        if (!e->isMovie.value_or(false)) m_model.copyText(*e);
        break;
    case MenuItem::Action::showInFiles:
        // Asked again at the time of the click, because the kept copy may have gone since the menu
        // was made.
        if (const std::optional<QString> file = AppModel::keptFile(*e)) {
            // The answer may come after the model has been deleted, so the callback holds a
            // guarded pointer.
            QPointer<LogListModel> self(this);
            m_services.workspace->reveal(*file, [self](bool shown) {
                if (self && !shown) Q_EMIT self->nothingShowsIt();
            });
        }
        break;
    case MenuItem::Action::open:
        if (const std::optional<QString> file = AppModel::keptFile(*e))
            m_services.workspace->open(QUrl::fromLocalFile(*file));
        break;
    case MenuItem::Action::deleteKept:
        m_model.deleteKept(*e);
        break;
    case MenuItem::Action::divider:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// What a row shows

QString LogListModel::label(const Delivery& delivery) {
    // A delivery to Photos that worked and has the detail "Trips" reads "Photos · Trips". A failed
    // one, or one without a detail, gets the plain label.
    if (delivery.kind == DestinationKind::photos && delivery.ok && delivery.detail &&
        !delivery.detail->isEmpty())
        return QStringLiteral("Photos \u00B7 ") + *delivery.detail;
    return ::label(delivery.kind);
}

// Each destination's latest delivery (where it stands now), in the destinations' own order
// (Clipboard, Photos, Folder, Dropbox, iCloud Drive, Link), whatever order they answered or were sent
// again in: a retry that worked replaces the failure before it.
QList<Delivery> LogListModel::latestDeliveries(const ShotEntry& entry) {
    QList<Delivery> latest;
    for (const Delivery& d : entry.deliveries) {
        // A later delivery overwrites the earlier one of its kind, so the entry's list has to run
        // from oldest to newest. Folder failed, Link ok, Folder ok becomes Folder ok, Link ok.
        const auto same =
            std::find_if(latest.begin(), latest.end(), [&](const Delivery& seen) { return seen.kind == d.kind; });
        if (same == latest.end())
            latest.append(d);
        else
            *same = d;
    }
    const auto kinds = allCases<DestinationKind>();
    // A kind's rank is its position in allCases(); one not found there would sort last.
    const auto place = [&kinds](DestinationKind kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
    std::stable_sort(latest.begin(), latest.end(),
                     [&](const Delivery& a, const Delivery& b) { return place(a.kind) < place(b.kind); });
    return latest;
}

QList<LogListModel::Tag> LogListModel::tags(const ShotEntry& e) {
    // Each destination once, as it stands now.
    const QList<Delivery> latest = latestDeliveries(e);
    // A private shot gets this one tag and nothing else about it. The tag fails if any
    // destination's latest delivery failed, and carries the first such error in destination order.
    if (e.isPrivate.value_or(false)) {
        const auto failed =
            std::find_if(latest.cbegin(), latest.cend(), [](const Delivery& d) { return !d.ok; });
        const bool ok = failed == latest.cend();
        return {Tag{QStringLiteral("Private \u00B7 Photos' Hidden album"), ok, QStringLiteral("eye.slash"),
                    ok ? QString() : failed->error.value_or(QString())}};
    }
    QList<Tag> out;
    if (e.isMovie.value_or(false))
        out << Tag{QStringLiteral("Recording"), true, QStringLiteral("record.circle"), {}};
    if (e.dismissed) out << Tag{QStringLiteral("Forgotten"), false, QStringLiteral("trash"), {}};
    if (e.markedUp.value_or(false))
        out << Tag{QStringLiteral("Marked up"), true, QStringLiteral("pencil.tip"), {}};
    if (e.textCopied.value_or(false))
        out << Tag{QStringLiteral("Text copied"), true, QStringLiteral("text.viewfinder"), {}};
    if (e.caughtWhileOff.value_or(false))
        out << Tag{QStringLiteral("Caught while ") + Branding::productName + QStringLiteral(" was off"),
                   true,
                   QStringLiteral("tray"),
                   {}};
    // A dismissed shot already has "Forgotten", so neither this tag nor "Not kept" is added to it.
    if (e.deliveries.isEmpty() && !e.dismissed)
        out << Tag{QStringLiteral("Sent nowhere"), true, QStringLiteral("minus.circle"), {}};
    // "Deleted" takes precedence over "Not kept", so an entry never has both.
    if (e.deletedAt)
        out << Tag{QStringLiteral("Deleted"), true, QStringLiteral("trash"), {}};
    else if (!e.recentName && !e.dismissed)
        out << Tag{QStringLiteral("Not kept"), true, QStringLiteral("tray"), {}};
    // The last part is the error if there is one, then the detail, then nothing.
    for (const Delivery& d : latest)
        out << Tag{label(d), d.ok, symbol(d.kind), d.error.value_or(d.detail.value_or(QString()))};
    return out;
}

LogListModel::RightColumn LogListModel::rightColumn(const ShotEntry& e) {
    // The actions only for a shot that is not private and whose copy is there (the plain-name rule);
    // any other shot that had a copy says it is no longer kept.
    if (!e.isPrivate.value_or(false) && AppModel::keptFile(e)) return RightColumn::menu;
    return e.recentName ? RightColumn::noLongerKept : RightColumn::empty;
}

QList<LogListModel::MenuItem> LogListModel::menu(const ShotEntry& e, const QSet<DestinationKind>& notSetUp,
                                                 bool keyringLocked) {
    using Action = MenuItem::Action;
    QList<MenuItem> items;
    const QList<DestinationKind> failed = e.failedKinds();
    // The retry item and its divider appear only when something failed, so the menu otherwise
    // starts with the destinations.
    if (!failed.isEmpty()) {
        QStringList labels;
        for (const DestinationKind kind : failed)
            labels << ::label(kind);
        items << MenuItem{Action::retryFailed,
                          QStringLiteral("Retry Failed: ") + labels.join(QStringLiteral(", ")), std::nullopt,
                          false, QStringLiteral("arrow.clockwise.circle")};
        items << MenuItem{};
    }
    // Every destination is offered, including those already reached or not set up; the item
    // carries both facts, and perform() passes the choice to DestinationSetUp::choose().
    for (const DestinationKind kind : allCases<DestinationKind>()) {
        MenuItem item{Action::sendTo, ::label(kind), kind, false, ::symbol(kind), e.reached(kind)};
        item.notSetUp = DestinationSetUp::mark(kind, notSetUp, keyringLocked);
        items << item;
    }
    items << MenuItem{};
    // Text is not copied from recordings; perform() makes the same check.
    if (!e.isMovie.value_or(false))
        items << MenuItem{Action::copyText, QStringLiteral("Copy Text"), std::nullopt, false,
                          QStringLiteral("text.viewfinder")};
    items << MenuItem{Action::showInFiles, QStringLiteral("Show in Files"), std::nullopt, false,
                      QStringLiteral("folder")};
    items << MenuItem{Action::open, QStringLiteral("Open"), std::nullopt, false,
                      QStringLiteral("arrow.up.forward.square")};
    items << MenuItem{};
    items << MenuItem{Action::deleteKept, QStringLiteral("Delete Kept Copy"), std::nullopt, true,
                      QStringLiteral("trash")};
    return items;
}

QString LogListModel::dayTitle(const QDate& day, const QDate& today, const QLocale& locale,
                               const QTimeZone& zone) {
    // Negative for the past: with today the 10th, the 9th gives -1. A day still to come is
    // positive and gets its full date.
    const qint64 away = today.daysTo(day);
    if (away == 0 || away == -1) {
        QString word = LocaleDates::relativeDay(int(away), locale);
        // Used when the locale has no word of its own for the day.
        if (word.isEmpty()) word = away == 0 ? QStringLiteral("Today") : QStringLiteral("Yesterday");
        return word;
    }
    // Noon: the day's date whatever the zone's changes of time.
    return LocaleDates::styled(QDateTime(day, QTime(12, 0), zone), LocaleDates::Style::full,
                               LocaleDates::Style::none, locale, zone);
}
