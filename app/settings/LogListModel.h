#pragma once

#include "platform/SerialQueue.h"
#include "records/SettingsRecords.h"
#include "records/ShotEntry.h"
#include "records/ShotLogIndex.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class Clock;
class LogLock;
class LogThumbnails;
class ShotLog;
class Workspace;

// The Shot Log page's list, without its drawing: the entries routed within the chosen window of
// days, newest first, each under a row for its day ("Today", "Yesterday", then the locale's full
// date), with everything a row shows (time, size line, tags, thumbnail, right column) and the
// actions of its menu, which go through the application model's own operations.
//
// The rows come from an index of one snapshot of the Shot Log built on a worker thread of the
// list's own: a first load shows its newest rows as soon as they are ready and adds the rest as
// they come; later reloads apply only what changed. Lines that do not decode are skipped, and the
// list never writes the Shot Log. While the gate is closed the list holds no rows at all.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        DayTitleRole,                // the day's title, on day rows and entry rows alike
        EntryIdRole,
        TimeRole,        // the routing time in the locale's short time style
        CaptionRole,     // duration, pixel size and byte count
        TagsRole,        // QList<LogListModel::Tag>
        RightColumnRole, // RightColumn
        PlaceholderRole, // the symbol shown while there is no picture
        IsMovieRole,
        IsPrivateRole,
        EndsDayRole, // the last entry of its day
        MenuRole,    // QList<LogListModel::MenuItem>; empty unless the right column is the menu
        RowKeyRole,  // quint64: names the row's content without decoding it (for cached sizes)
        // Qt::DecorationRole: the picture (QImage) once made; asking for it starts making it.
        // Qt::AccessibleTextRole: the row read aloud (day title; time, size line and tags).
    };
    Q_ENUM(Role)
    enum class RowKind { day, entry };
    Q_ENUM(RowKind)
    enum class RightColumn { menu, noLongerKept, empty };
    Q_ENUM(RightColumn)

    struct Tag {
        QString text;
        bool ok = true;
        QString symbol;
        QString help; // hover help; empty for none
        bool operator==(const Tag&) const = default;
    };
    struct MenuItem {
        enum class Action { retryFailed, sendTo, copyText, showInFiles, open, deleteKept, divider };
        Action action = Action::divider;
        QString title;
        std::optional<DestinationKind> kind; // sendTo's destination
        bool destructive = false;
        QString symbol;       // drawn before the title
        bool reached = false; // sendTo: the shot reached the destination already
        // sendTo: the destination is not set up (what it says instead, "Not set up" or "Keyring
        // locked"): choosing it opens its set-up rather than sending.
        std::optional<QString> notSetUp = std::nullopt;
        bool operator==(const MenuItem&) const = default;
    };
    struct WindowChoice {
        QString label;
        int days;
    };
    // "Today" 1, "7 days" 7, "30 days" 30, "All" 3650.
    static const QList<WindowChoice>& windowChoices();

    struct Services {
        ShotLog* log = nullptr;
        Workspace* workspace = nullptr;
        Clock* clock = nullptr;
        LogLock* lock = nullptr;
        LogThumbnails* thumbnails = nullptr;
        QTimeZone zone = QTimeZone::systemTimeZone();
        QLocale locale;
        // The kept copies' total size, read on the worker.
        std::function<qint64()> recentBytes;
    };

    LogListModel(AppModel& model, Services services, QObject* parent = nullptr);
    ~LogListModel() override;

    // The list over the application's model, Shot Log, gate and clock.
    static Services system();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- The window of days (7 at first)
    int windowDays() const { return m_days; }
    void setWindowDays(int days);

    // ---- The page's life
    // The open page is shown: the gate's pending relock is dropped, the list reloads, and the
    // model's count of shots caught while off and its unseen failure are cleared.
    void shown();
    // The page went away: the gate counts its grace time from now.
    void hidden();
    // Reads the Shot Log again (soon, on the worker).
    void reload();

    // Whether the rows are all there (no load under way).
    bool loaded() const { return m_loaded; }
    // "Recent holds " and the kept copies' size, or empty when they take no space.
    QString recentHolds() const { return m_recentHolds; }

    // ---- Rows
    std::optional<ShotEntry> entry(int row) const;
    std::optional<QString> dayTitle(int row) const;
    // The list of days with their entries, in order (what the page shows as cards).
    struct DayGroup {
        QString day;
        QList<ShotEntry> entries;
    };
    QList<DayGroup> groupedDays() const;
    // The row of the entry with this id; -1 when it is not in the list.
    int rowOf(const QString& id) const;

    // Runs a menu item for the entry of `row` through the application model (or the workspace for
    // Show in Files and Open, through the kept file's plain name only). A destination that is not set
    // up opens its set-up instead, as the card does: the settings window at Destinations, at that
    // destination's section.
    void perform(int row, const MenuItem& item);

    // ---- What a row shows, for any entry
    // The flags' tags, then one tag per destination for its latest delivery (a retry that worked
    // replaces the failure before it), in the destinations' own order.
    static QList<Tag> tags(const ShotEntry& entry);
    // Each destination's latest delivery, in the destinations' own order (Clipboard first, Link last).
    static QList<Delivery> latestDeliveries(const ShotEntry& entry);
    // The display name of a delivery: the destination's label, "Photos · <album>" for a
    // successful Photos delivery that named its album.
    static QString label(const Delivery& delivery);
    // The right column: the menu for a kept copy that is not private, "No longer kept" for a copy
    // that is gone, else nothing. Looks at the disk each time.
    static RightColumn rightColumn(const ShotEntry& entry);
    // The "Send To…" menu of an entry; the destinations in `notSetUp` (ShotCard::keptOff() of the
    // settings) say so, and `keyringLocked` says why Link is among them.
    static QList<MenuItem> menu(const ShotEntry& entry, const QSet<DestinationKind>& notSetUp = {},
                                bool keyringLocked = false);
    // "Today", "Yesterday", else the locale's full date.
    static QString dayTitle(const QDate& day, const QDate& today, const QLocale& locale,
                            const QTimeZone& zone);

Q_SIGNALS:
    // The rows are all there after a load or reload.
    void loadedChanged();
    void recentHoldsChanged();
    // Show in Files of a row showed nothing: no file manager answered and no folder opened.
    void nothingShowsIt();

private:
    struct Shown;
    const Shown* shownAt(int row) const;
    bool gateOpen() const;
    void openViewShown();
    void gateChanged();
    void scheduleReload(bool fresh);
    void start(bool fresh);
    void received(quint64 job, const ShotLogIndex& index, qint64 recentBytes, bool fresh);
    void replace(const ShotLogIndex& index);
    void append(const ShotLogIndex& index);
    void merge(const ShotLogIndex& index);
    void clear();
    void thumbnailReady(const QString& id);
    QDate today() const;

    AppModel& m_model;
    Services m_services;
    int m_days = 7;
    ShotLogIndex m_index;              // the snapshot the rows point into
    QVector<ShotLogIndex::Row> m_rows; // the rows as the views know them
    bool m_loaded = false;
    bool m_pageShown = false;
    bool m_openView = false; // the page is shown and the gate open
    quint64 m_receiving = 0; // the job whose rows are coming in
    bool m_reloadPosted = false;
    bool m_freshPosted = false;
    QString m_recentHolds;
    std::shared_ptr<std::atomic<quint64>> m_job; // the newest job; older ones stop
    mutable QCache<qsizetype, Shown> m_shown;    // decoded rows by line offset, for drawing
    mutable QHash<qint64, QString> m_titles;     // day titles by Julian day
    SerialQueue m_worker;                        // last: joined first
};

Q_DECLARE_METATYPE(LogListModel::Tag)
Q_DECLARE_METATYPE(LogListModel::MenuItem)
