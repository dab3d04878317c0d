#pragma once

#include "platform/Pasteboard.h"

// An in-memory clipboard for unit tests. It stands in for the system clipboard while it lives.
// otherProgramCopies() plays another program's copy; noticeLater makes that copy one whose change
// event has not arrived yet (the count stays, as on X11 before the event is processed). items()
// reads as another program does: promised forms are made then (counted in `made`), after the forms
// held as bytes of the first item.
class MemoryPasteboard : public Pasteboard {
public:
    MemoryPasteboard() { Pasteboard::setGeneral(this); }
    ~MemoryPasteboard() override { Pasteboard::setGeneral(nullptr); }

    QList<Item> items() override {
        QList<Item> all = m_items;
        for (const Promise& promise : m_promised) {
            ++made;
            if (all.isEmpty()) all.append(Item());
            all.first().append({promise.type, promise.make()});
        }
        return all;
    }
    Contents contents() override { return {m_items, m_promised}; }
    bool write(const QList<Item>& items, const QList<Promise>& promised = {}) override {
        ++m_count;
        m_unnoticed = false;
        ++writes;
        if (refuseWrites) return false;
        m_items = items;
        m_promised = promised;
        return true;
    }
    qint64 changeCount() override { return m_count; }
    bool unchangedSince(qint64 count) override { return count == m_count && !m_unnoticed; }
    void whenSettled(qint64, std::function<void(std::optional<QString>)> done) override {
        if (settleLater) unsettled.append(std::move(done));
        else done(settledProblem);
    }

    void otherProgramCopies(const QList<Item>& items, bool noticeLater = false) {
        m_items = items;
        m_promised.clear();
        if (noticeLater) m_unnoticed = true;
        else ++m_count;
    }

    // The types offered now, promised ones included, in order.
    QList<QString> offered() const {
        QList<QString> types;
        for (const Item& item : m_items)
            for (const Entry& entry : item)
                types.append(entry.first);
        for (const Promise& promise : m_promised)
            types.append(promise.type);
        return types;
    }

    int writes = 0;             // our own writes
    bool refuseWrites = false;  // the system refuses to take new contents
    int made = 0;               // promised forms made because somebody read them
    // What whenSettled() says of every write: nothing when it reached other programs, else why not.
    std::optional<QString> settledProblem;
    // whenSettled() answers nothing at once: its callers wait in `unsettled`.
    bool settleLater = false;
    QList<std::function<void(std::optional<QString>)>> unsettled;

private:
    QList<Item> m_items;
    QList<Promise> m_promised;
    qint64 m_count = 0;
    bool m_unnoticed = false;
};
