#pragma once

// Things put where a store of ours keeps a file (a FIFO, a folder, a link to a FIFO or to a device),
// and work that must never wait on them, run so that a test that finds such a wait fails instead of
// hanging.
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>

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

enum class Thing { fifo, folder, linkToFifo, linkToDevice };

inline const char* thingName(Thing thing) {
    static const char* names[] = {"Fifo", "Folder", "LinkToFifo", "LinkToDevice"};
    return names[int(thing)];
}

// One thing put under a name, and what it was when it was put.
class PlantedThing {
public:
    // Puts `thing` at `path`; the FIFO a link leads to and the device (of the test's own, see
    // TestFiles::nullDevice) are made in `scratch`.
    void plant(Thing thing, const QString& path, const QString& scratch) {
        m_path = path;
        m_fifo = scratch + QStringLiteral("/fifo");
        const QByteArray at = QFile::encodeName(path), fifo = QFile::encodeName(m_fifo);
        switch (thing) {
        case Thing::fifo:
            ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
            break;
        case Thing::folder:
            ASSERT_EQ(::mkdir(at.constData(), 0700), 0);
            break;
        case Thing::linkToFifo:
            ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
            ASSERT_EQ(::symlink(fifo.constData(), at.constData()), 0);
            break;
        case Thing::linkToDevice:
            ASSERT_EQ(::symlink(QFile::encodeName(TestFiles::nullDevice(scratch)).constData(), at.constData()), 0);
            break;
        }
        ASSERT_EQ(::lstat(at.constData(), &m_planted), 0);
        ASSERT_EQ(::stat(at.constData(), &m_target), 0);
    }
    // The thing is where it was put, as it was, and so is what a link leads to: nothing moved,
    // replaced, re-moded or put into it.
    void expectUntouched() const {
        const QByteArray at = QFile::encodeName(m_path);
        struct stat now {};
        ASSERT_EQ(::lstat(at.constData(), &now), 0);
        EXPECT_EQ(now.st_ino, m_planted.st_ino);
        EXPECT_EQ(now.st_mode, m_planted.st_mode);
        if (S_ISDIR(now.st_mode)) {
            EXPECT_TRUE(QDir(m_path).isEmpty());
        }
        ASSERT_EQ(::stat(at.constData(), &now), 0);
        EXPECT_EQ(now.st_ino, m_target.st_ino);
        EXPECT_EQ(now.st_mode, m_target.st_mode) << "re-moded";
    }
    bool isFifo() const { return S_ISFIFO(m_target.st_mode); }
    // The FIFOs a wait may be on.
    QStringList fifos() const { return {m_path, m_fifo}; }

private:
    QString m_path, m_fifo;
    struct stat m_planted {}, m_target {};
};
