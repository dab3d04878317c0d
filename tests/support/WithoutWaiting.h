#pragma once

// Work that must never wait on a FIFO (or anything else that holds an open or a read), run so that
// a test that finds such a wait fails instead of hanging.
#include <QFile>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs `work` on a thread of its own; true when it ended within `limit`. Otherwise each of `fifos`
// is opened as a reader (kept open until the work ends, so a writer let go has somewhere to write)
// and as a writer (closed again at once, so a reader let go reads its end), until the work ends.
inline bool endsWithoutWaiting(const std::function<void()>& work, const QStringList& fifos,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread worker([&] {
        work();
        std::lock_guard hold(lock);
        finished = true;
        done.notify_all();
    });
    std::unique_lock wait(lock);
    const bool inTime = done.wait_for(wait, limit, [&] { return finished; });
    wait.unlock();
    std::vector<int> readers;
    for (bool over = inTime; !over;) {
        for (const QString& fifo : fifos) {
            const QByteArray name = QFile::encodeName(fifo);
            const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (reader >= 0) readers.push_back(reader);
            const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard hold(lock);
        over = finished;
    }
    worker.join();
    for (const int fd : readers)
        ::close(fd);
    return inTime;
}
