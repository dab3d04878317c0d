#pragma once

#include "records/Delivery.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QJsonValue>
#include <QString>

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
// Whenever no noted shot is left unsettled the file is removed, so it only ever holds the shots in
// flight. Appends are whole lines written at once; a line that does not decode is ignored. Any
// thread may call any operation; one mutex serialises them.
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
    // At start, before anything is noted: what the file holds of shots that were never settled and
    // whose file is still where it was, or lies in `keptFolder` (the same file, by device and inode:
    // a kept file was moved there), keyed by the path it was sent from. The file is rewritten with
    // only those notes; they count as in flight until settled.
    QHash<QString, Pending> takePending(const QString& keptFolder = {});

private:
    void append(const QByteArray& line);
    void appendUnfinished(); // m_lock held
    void add(const QString& id, const QString& file, bool isPrivate, const QString& key, const QJsonValue& value);

    std::mutex m_lock;
    QString m_path;
    QSet<QString> m_open; // noted and not settled
    QHash<QString, QList<DestinationKind>> m_chosen; // the destinations of the shots begun
};
