#include "records/FlightRecorder.h"

#include "platform/SystemLog.h"
#include "records/CoreError.h"
#include "records/IsoDate.h"
#include "records/OversizeFile.h"
#include "records/Paths.h"
#include "records/PosixFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString homeFolder() {
    const QString home = QDir::homePath();
    return (home.isEmpty() || home == QLatin1String("/")) ? QString() : home;
}

// Counts the non-empty lines of a byte buffer (pieces between line feeds).
qint64 countLines(const char* data, qint64 size) {
    qint64 lines = 0;
    bool lastWasNewline = true;
    for (qint64 i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lastWasNewline = true;
        } else {
            if (lastWasNewline) ++lines;
            lastWasNewline = false;
        }
    }
    return lines;
}

} // namespace

FlightRecorder& FlightRecorder::shared() {
    static FlightRecorder recorder;
    return recorder;
}

FlightRecorder::FlightRecorder() : m_worker([this] { run(); }) {}

FlightRecorder::~FlightRecorder() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

QByteArray FlightRecorder::compose(const QString& event, const Fields& fields, const QString& at) {
    const QString home = homeFolder();
    QJsonObject object;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QString value = it.value();
        if (!home.isEmpty()) value.replace(home, QStringLiteral("~"));
        object.insert(it.key(), value);
    }
    object.insert(QStringLiteral("at"), at);
    object.insert(QStringLiteral("event"), event);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void FlightRecorder::record(const QString& event, const Fields& fields) {
    QByteArray line = compose(event, fields, IsoDate::format(QDateTime::currentDateTimeUtc()));
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{std::move(line), {}});
    }
    m_wake.notify_one();
}

void FlightRecorder::flush() {
    if (std::this_thread::get_id() == m_worker.get_id()) return;
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool finished = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{{}, [&] {
                                 std::lock_guard l(doneMutex);
                                 finished = true;
                                 doneWake.notify_all();
                             }});
    }
    m_wake.notify_one();
    std::unique_lock l(doneMutex);
    doneWake.wait(l, [&] { return finished; });
}

void FlightRecorder::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.done) {
            job.done();
            continue;
        }
        write(job.line);
    }
}

void FlightRecorder::write(const QByteArray& json) {
    if (json.isEmpty()) return;
    QByteArray line = json;
    line.append('\n');

    std::optional<QString> folderError;
    try {
        Paths::ensure();
    } catch (const CoreError& error) {
        folderError = error.sentence();
    } catch (...) {
        folderError = QStringLiteral("The folders could not be created.");
    }
    const QString path = Paths::diagnostics();
    // What the user reads when a line cannot be written: the folder's failure when there is one.
    const auto cannotWrite = [&](int err) {
        if (folderError && !QFileInfo(Paths::support()).isDir())
            return QStringLiteral("Vantrel cannot create its folder %1: %2")
                .arg(Paths::support(), *folderError);
        return QStringLiteral("Vantrel cannot write its event log %1: %2")
            .arg(path, err == ELOOP ? QStringLiteral("a link is in its place, and Vantrel writes through none")
                                    : QString::fromLocal8Bit(std::strerror(err)));
    };
    if (path != m_knownPath) {
        m_knownPath = path;
        m_knownDevice.reset();
        m_knownInode.reset();
        m_knownSize = -1;
        m_knownLines = -1;
    }

    // The event log is the file itself: a link in its place would carry the lines out of the
    // private support folder, so it is left as it is and nothing is written.
    const int fd = PosixFile::openRegular(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (fd < 0) {
        setProblem(cannotWrite(errno));
        return;
    }
    if (!m_tightened && ::fchmod(fd, 0600) == 0) m_tightened = true;

    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        m_knownLines = -1;
        return;
    }
    // Every line we write ends with a line feed, so a file we know ends with one. A file that changed
    // behind our back may end in a torn line (a crash mid-write): start a fresh line, so the torn
    // one does not swallow this record.
    const bool sameFile = m_knownInode && *m_knownInode == quint64(before.st_ino) && m_knownDevice &&
                          *m_knownDevice == quint64(before.st_dev) && m_knownSize == qint64(before.st_size);
    if (!sameFile && before.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') line.prepend('\n');
    }
    // Whole or not at all: what a full disk let through of the line is cut off again.
    const int err = PosixFile::appendWhole(fd, line);
    struct stat after {};
    const bool haveAfter = ::fstat(fd, &after) == 0;
    ::close(fd);
    if (err != 0 || !haveAfter) {
        if (err != 0) setProblem(cannotWrite(err));
        m_knownLines = -1;
        return;
    }
    setProblem(std::nullopt);

    // Keep the line count current without re-reading the file, unless the file changed behind
    // our back (another writer, a replacement, a truncation).
    if (sameFile && m_knownLines >= 0)
        ++m_knownLines;
    else if (before.st_size == 0)
        m_knownLines = 1;
    else
        m_knownLines = -1;
    m_knownDevice = quint64(after.st_dev);
    m_knownInode = quint64(after.st_ino);
    m_knownSize = qint64(after.st_size);

    if (m_knownSize <= trimBytes) return;
    if (m_knownLines < 0) {
        // A file past the trim's reading is cut from its end whatever its lines.
        const auto bytes = PosixFile::readAll(path, nullptr, trimReadBytes);
        m_knownLines = bytes ? countLines(bytes->constData(), bytes->size()) : qint64(trimLines) + 1;
    }
    if (m_knownLines <= trimLines) return;

    if (const auto left = trim(path, limit)) {
        const auto id = PosixFile::identity(path);
        if (id) {
            m_knownDevice = quint64(id->device);
            m_knownInode = quint64(id->inode);
            m_knownSize = qint64(id->size);
            m_knownLines = *left;
        } else {
            m_knownLines = -1;
        }
    }
}

std::optional<QString> FlightRecorder::problem() const {
    const std::lock_guard lock(m_problemMutex);
    return m_problem;
}

int FlightRecorder::addProblemListener(ProblemListener listener) {
    const std::lock_guard lock(m_listenerMutex);
    const int handle = m_nextListener++;
    m_listeners.emplace(handle, std::move(listener));
    return handle;
}

void FlightRecorder::removeProblemListener(int handle) {
    const std::lock_guard lock(m_listenerMutex);
    m_listeners.erase(handle);
}

// On the worker thread. A change goes to the system log, whose reader needs no support folder,
// and to the listeners.
void FlightRecorder::setProblem(const std::optional<QString>& problem) {
    {
        const std::lock_guard lock(m_problemMutex);
        if (m_problem == problem) return;
        m_problem = problem;
    }
    if (problem)
        SystemLog::write(SystemLog::Level::error, *problem);
    else
        SystemLog::write(SystemLog::Level::notice, QStringLiteral("Vantrel writes its event log again."));
    const std::lock_guard lock(m_listenerMutex);
    for (const auto& [handle, listener] : m_listeners)
        listener(problem);
}

std::optional<int> FlightRecorder::trim(const QString& path, int keep) {
    const auto id = PosixFile::identity(path);
    if (!id || id->size <= trimBytes) return std::nullopt;
    const bool fromEnd = id->size > trimReadBytes;
    const int fd = PosixFile::openRegular(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    qint64 size = 0;
    const auto bytes = OversizeFile::tail(fd, trimReadBytes, &size);
    ::close(fd);
    if (!bytes) return std::nullopt;
    if (fromEnd) OversizeFile::readFromEnd(path, size, trimReadBytes);

    // Split on line feeds as bytes, dropping empty pieces.
    QList<QByteArrayView> lines;
    const char* data = bytes->constData();
    const qsizetype read = bytes->size();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= read; ++i) {
        if (i == read || data[i] == '\n') {
            if (i > start) lines.append(QByteArrayView(data + start, i - start));
            start = i + 1;
        }
    }
    if (!fromEnd && lines.size() <= keep + 500) return std::nullopt;

    QByteArray kept;
    kept.reserve(read);
    const qsizetype first = std::max<qsizetype>(0, lines.size() - keep);
    for (qsizetype i = first; i < lines.size(); ++i) {
        kept.append(lines[i]);
        kept.append('\n');
    }
    if (!PosixFile::replacePrivately(path, kept)) return std::nullopt;
    return int(lines.size() - first);
}
