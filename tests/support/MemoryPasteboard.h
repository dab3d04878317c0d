#pragma once

#include "platform/Pasteboard.h"

// An in-memory clipboard for unit tests. It stands in for the system clipboard while it lives.
// otherProgramCopies() plays another program's copy; noticeLater makes that copy one whose change
// event has not arrived yet (the count stays, as on X11 before the event is processed).
class MemoryPasteboard : public Pasteboard {
public:
    MemoryPasteboard() { Pasteboard::setGeneral(this); }
    ~MemoryPasteboard() override { Pasteboard::setGeneral(nullptr); }

    QList<Item> items() override { return m_items; }
    bool write(const QList<Item>& items) override {
        ++m_count;
        m_unnoticed = false;
        ++writes;
        if (refuseWrites) return false;
        m_items = items;
        return true;
    }
    qint64 changeCount() override { return m_count; }
    bool unchangedSince(qint64 count) override { return count == m_count && !m_unnoticed; }

    void otherProgramCopies(const QList<Item>& items, bool noticeLater = false) {
        m_items = items;
        if (noticeLater) m_unnoticed = true;
        else ++m_count;
    }

    int writes = 0;             // our own writes
    bool refuseWrites = false;  // the system refuses to take new contents

private:
    QList<Item> m_items;
    qint64 m_count = 0;
    bool m_unnoticed = false;
};
