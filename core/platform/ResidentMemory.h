#pragma once

#include "platform/Clock.h"

#include <functional>

// What the resident process keeps between shots. The allocator is set up so that large blocks
// (decoded pictures, a file's bytes) go back to the system as soon as they are freed, and all
// threads share a few arenas; after a burst of work (a shot through the card, a delivery, an
// update check, a page of thumbnails) the small blocks it freed are given back too, once the
// process has been quiet for `quietMs`. Main thread only, apart from configure().
class ResidentMemory {
public:
    // Blocks of at least this many bytes are mapped on their own and unmapped when freed.
    static constexpr int mapThreshold = 256 * 1024;
    // The allocator's arenas, shared by all threads.
    static constexpr int arenas = 2;
    static constexpr qint64 quietMs = 2000;
    // The most the pixmap cache (icons drawn at their sizes) holds, in KiB.
    static constexpr int pixmapCacheKiB = 2048;
    // How long a thread of Qt's shared pool (which scales and converts large pictures in parts)
    // stays without work before it ends.
    static constexpr int pooledThreadIdleMs = 2000;

    // Sets up the allocator, bounds the pixmap cache and lets Qt's shared threads end soon after
    // their work; called first in main(), before any thread starts.
    static void configure();
    // Gives the freed memory of every arena back to the system now.
    static void trimNow();

    // `trim` gives the memory back (trimNow() unless a test counts the calls).
    explicit ResidentMemory(Scheduler& scheduler, std::function<void()> trim = &ResidentMemory::trimNow);
    ~ResidentMemory();
    ResidentMemory(const ResidentMemory&) = delete;
    ResidentMemory& operator=(const ResidentMemory&) = delete;

    // Some work is over: what it freed is given back `quietMs` after the last such call.
    void workEnded();

    // The process's own, on the main scheduler.
    static ResidentMemory& shared();

private:
    Scheduler& m_scheduler;
    std::function<void()> m_trim;
    Scheduler::Handle m_pending = 0;
};
