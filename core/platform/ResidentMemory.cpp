#include "platform/ResidentMemory.h"

#include <QPixmapCache>
#include <QThreadPool>

#include <malloc.h>

void ResidentMemory::configure() {
    // A fixed threshold also stops glibc from raising it after a large block is freed, which would
    // keep every later decoded picture in an arena that seldom shrinks.
    ::mallopt(M_MMAP_THRESHOLD, mapThreshold);
    ::mallopt(M_ARENA_MAX, arenas);
    QPixmapCache::setCacheLimit(pixmapCacheKiB);
    QThreadPool::globalInstance()->setExpiryTimeout(pooledThreadIdleMs);
}

void ResidentMemory::trimNow() {
    ::malloc_trim(0);
}

ResidentMemory::ResidentMemory(Scheduler& scheduler, std::function<void()> trim)
    : m_scheduler(scheduler), m_trim(std::move(trim)) {}

ResidentMemory::~ResidentMemory() {
    m_scheduler.cancel(m_pending);
}

void ResidentMemory::workEnded() {
    m_scheduler.cancel(m_pending);
    m_pending = m_scheduler.after(quietMs, [this] {
        m_pending = 0;
        if (m_trim) m_trim();
    });
}

ResidentMemory& ResidentMemory::shared() {
    // Lives as long as the process: work may end during quitting.
    static ResidentMemory* memory = new ResidentMemory(Scheduler::main());
    return *memory;
}
