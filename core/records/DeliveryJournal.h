#pragma once

#include "records/Delivery.h"
#include "records/ShotEntry.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QJsonValue>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// What was delivered of shots whose Shot Log line is not written yet. A shot's line is written only
// once all its destinations answered; a process that ends in between (killed, crashed) would leave
// the shot in the inbox, and the next start would log it as caught while off and delivered nowhere,
// so that sending it again duplicates it. Each delivery is therefore appended here as soon as its
// destination answered, and the next start folds what it finds into the line of the shot it logs.
//
// A shot is noted as begun before any of its destinations starts, so that a start after an end in
// the middle knows the shot was on its way even when a destination finished its work (a copy in
// place) in the moment before its answer could be noted: such a shot is logged, never sent again by
// itself.
//
// The file, "deliveries.jsonl" in the support folder, is private to the user (0600); one compact
// JSON object per line ("private":true for the private road; device and inode when the file was
// there):
//   {"begun":true,"device":"…","file":"<the shot's file>","id":"<shot id>","inode":"…"}
//   {"delivery":{…},"device":"…","file":"…","id":"…","inode":"…"}   one destination answered
//   {"settled":"<shot id>"}   the shot's Shot Log line is written
//   {"chosen":["photos",…],"unfinished":"<shot id>"}   the application quit while the shot was on
//                             its way to the destinations the card sent it to
//   {"id":"…","line":{…}}   the shot's Shot Log line, whole, found no room in the log and waits
//   {"aside":"<shot id>","file":"…","identity":"…"}   the shot's file could not be kept and was set
//                             aside in the inbox under that hidden name; "identity" tells that very
//                             file from any other put under the name since
//                             ("<device>:<inode>:<size>:<birth time, where kept>")
//   {"adopted":"<shot id>"}   the set-aside file was kept since
// Whenever no noted shot is left unsettled and no set-aside file waits to be kept the file is
// removed, so it only ever holds the shots in flight and the files set aside. Appends are whole
// lines written at once, or nothing; a line that does not decode is ignored. Any thread may call
// any operation; one mutex serialises them.
//
// A full disk would refuse the very notes that a start needs most then. The journal therefore keeps
// room for them on its disk, an empty file beside it that holds space taken ahead
// ("<journal>.reserve"): a new journal starts as that file, and so does the journal a start rewrites,
// so that its notes go into space it holds already. The room is made at start and whenever the
// journal is removed, where the disk has it.
//
// The journal and its room are used only as regular files, opened without ever waiting. Where either
// name holds anything else (a FIFO, a folder, a link, a device), that thing is left as it is and the
// journal moves on to the next of a few other names ("deliveries-1.jsonl" and its room, ...), taking
// what it holds along and saying so in the event log ("journal-moved"); when every name is taken it
// keeps its notes in memory for the rest of the run ("journal-in-memory"). A start reads every one of
// the names and goes on with the first that it may use.
//
// It only ever holds the shots in flight, the files set aside and the lines that wait: a file under
// one of the names that holds more than maxBytes is none of ours as it stands. A start never reads
// it; it sets it aside whole under a free name beside it ("deliveries-too-large.jsonl", ...) and says
// so in the event log ("support-file-set-aside"), and goes on without it. Where it cannot be set
// aside, the journal leaves it as it is and does without that name for the run.
class DeliveryJournal {
public:
    // The journal of the support folder as it is now (the file is fixed from then on).
    static QString defaultPath();
    explicit DeliveryJournal(QString path = defaultPath());

    const QString& path() const { return m_path; }

    // The shot `id`, sent from `file`, is on its way: its destinations (`chosen` on the card) are
    // about to start.
    void begin(const QString& id, const QString& file, bool isPrivate = false,
               const QList<DestinationKind>& chosen = {});
    // `delivery` of the shot `id`, sent from `file`, is done.
    void note(const QString& id, const QString& file, const Delivery& delivery, bool isPrivate = false);
    // The shot's Shot Log line is written: what was noted of it is no longer needed.
    void settled(const QString& id);
    // The application quits while the shots noted and not settled are on their way.
    void quitUnfinished();
    // The Shot Log line of the shot noted as `id` found no room and waits to be written: a start
    // after an end meanwhile writes this very line. A later note of the same id replaces it; the
    // shot's settled() lets it go.
    void lineWaits(const QString& id, const ShotEntry& entry);
    // The file of the shot `shotID` was set aside in the inbox as `file`. Noted until it is adopted,
    // also once the shot is settled: a later start takes only a file noted here for a set-aside one.
    void setAside(const QString& shotID, const QString& file);
    // The set-aside file of the shot `shotID` was kept: nothing more to do with it.
    void adopted(const QString& shotID);
    // The same for a quit cut short (its time ran out while the process was held up): never waits,
    // so that it cannot keep the process from ending. False, with nothing noted, while another
    // thread is writing the journal.
    bool quitForced();

    // The deliveries of one shot that was begun or delivered somewhere and never settled.
    struct Pending {
        QString id;
        bool isPrivate = false;
        QList<Delivery> deliveries;
        // The destinations the person chose on the card.
        QList<DestinationKind> chosen;
        // The application quit while the shot was on its way (not killed, not crashed).
        bool unfinished = false;
        // The shot's file was kept already under this name in the folder of kept copies (the end
        // came between keeping it and logging it, or its line found no room on the disk).
        std::optional<QString> keptName;
    };
    struct Taken {
        // Shots that were never settled and whose file is still where it was, or lies in
        // `keptFolder` (the same file, by device and inode: a kept file was moved there), keyed by
        // the path it was sent from. A shot whose line waits is not among them, whatever its file.
        QHash<QString, Pending> pending;
        // The Shot Log lines that waited and were never settled, in the order they began to wait,
        // each with the id its shot is noted as.
        QList<std::pair<QString, ShotEntry>> lines;
        // The files set aside and not adopted that are still there as the same file (by device,
        // inode, size and birth time), by their path (clean), with the id of their shot.
        QHash<QString, QString> setAside;
    };
    // At start, before anything is noted: what the file holds. The file is rewritten with only
    // those notes; the shots count as in flight until settled, the files as set aside until adopted.
    // The journal's room is made where it is missing.
    Taken take(const QString& keptFolder = {});
    // take()'s shots with their file.
    QHash<QString, Pending> takePending(const QString& keptFolder = {});

    // The most a start reads of one of the journal's names.
    static constexpr qint64 maxBytes = qint64(8) << 20;

    // Whether the notes live in memory alone for the rest of the run (every name is taken): an end
    // of the process then leaves nothing for the next start to fold in.
    bool inMemory() const { return m_inMemory.load(); }
    // Calls `listener` (on the thread of the note that found the last name taken, with the
    // journal's lock held: it must not call the journal) once the notes go to memory; an empty one
    // stops the calls.
    void whenInMemory(std::function<void()> listener);

    // How many names the journal may take, its own first.
    static constexpr int names = 4;
    // The file of the journal's name `slot` (0 is path()) and its room.
    QString fileOf(int slot) const;
    QString roomOf(int slot) const;

private:
    void append(const QByteArray& line);
    // Appends `out` to the current file; false when it could not be opened or written.
    bool appendToFile(const QByteArray& out);
    // The current file made from its room (renamed to the file's name), open for appending; -1 when
    // there is no room to use.
    int fileFromRoom();
    // Whether neither the file nor the room of `slot` holds anything but a regular file.
    bool usable(int slot) const;
    // Goes on with the next usable name when the current one is taken by something else.
    void keepInPlace();
    // Leaves the current name for the next usable one (or memory), carrying the notes over.
    void moveOn();
    // The first usable name after `after`; `names` when there is none.
    int nextUsable(int after) const;
    // Goes on with the name `to` instead of `from`, and says why in the event log.
    void said(int from, int to);
    // Makes the room where it is missing or spent (a disk without space leaves it missing).
    void keepRoom();
    // Puts `bytes` in the journal's place through the room; false (nothing changed, the room gone)
    // when there is no room or it could not be done.
    bool replaceFromRoom(const QByteArray& bytes);
    // Puts `bytes` in the journal's place, through the room where it can; an empty journal is removed.
    void rewrite(const QByteArray& bytes);
    // Removes the file when nothing in it is needed any more and makes the room again; false when
    // something is.
    bool removeIfEmpty();
    void appendUnfinished(); // m_lock held
    void add(const QString& id, const QString& file, bool isPrivate, const QString& key, const QJsonValue& value);

    std::mutex m_lock;
    std::atomic<bool> m_inMemory{false};
    std::function<void()> m_inMemoryListener;
    QString m_path;
    int m_slot = 0;      // the name in use; `names` when the notes are kept in memory only
    QByteArray m_lines;  // what the journal holds now, line by line, as its file does
    QSet<QString> m_open; // noted and not settled
    QHash<QString, QList<DestinationKind>> m_chosen; // the destinations of the shots begun
    QSet<QString> m_asides; // the shots whose set-aside file is noted and not adopted
    QSet<int> m_heldBack;   // names whose file is past maxBytes and could not be set aside
};
