#include "text/TextReader.h"

#include "platform/ChildProgram.h"
#include "platform/PictureReader.h"
#include "platform/ThreadsAtExit.h"
#include "records/FlightRecorder.h"
#include "records/Race.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TextReader {

namespace {

const QString openFailure = QStringLiteral("The picture could not be opened.");
const QString carefulEvent = QStringLiteral("copy-text-careful");

// The reads' own threads; never Qt's global pool, where a long recognition could starve others.
QThreadPool& pool() {
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *threads;
}

QStringList pieces(const QString& tag) {
    return tag.split(QLatin1Char('-'), Qt::SkipEmptyParts);
}

bool isScript(const QString& piece) {
    return piece.size() == 4 && piece[0].isUpper();
}

// Recognises on the calling thread; the one outcome is handed to `deliver` under a Once guard, so
// that a completion and a failure can never both report.
void recognizeInto(QPromise<QString>& promise, const QImage& image, RecognitionLevel level,
                   TextRecognizer& recognizer) {
    Once once;
    try {
        TextRequest request;
        request.level = level;
        request.languageCorrection = true;
        request.languages = languages(request, recognizer);
        const QString result = text(recognizer.recognize(image, request));
        if (once.first()) promise.addResult(result);
    } catch (...) {
        if (once.first()) promise.setException(std::current_exception());
    }
}

QFuture<QString> readAt(const QString& path, RecognitionLevel level, TextRecognizer& recognizer) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    pool().start([promise, path, level, &recognizer] {
        QString problem;
        const QImage image = PictureReader::read(path, 0, &problem);
        if (image.isNull()) {
            promise->setException(
                std::make_exception_ptr(Failure(problem.isEmpty() ? openFailure : problem)));
        } else {
            recognizeInto(*promise, image, level, recognizer);
        }
        promise->finish();
    });
    return future;
}

// ---- the careful read ----------------------------------------------------------------------

// A started tool. Signals are sent only while it has not been reaped, under the lock that the
// reaper holds while reaping, so a signal never reaches a recycled process id.
struct Child {
    std::mutex lock;
    std::condition_variable changed;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    // What the tool printed; complete once `drained`.
    QByteArray out, err;
    bool drained = false;
    int stopDrain[2] = {-1, -1};   // a write here makes the drain give up

    void signal(int number) {
        std::lock_guard guard(lock);
        if (!reaped) ::kill(pid, number);
    }
    // Makes the drain give up.
    void stopDraining() {
        const char stop = 1;
        (void)!::write(stopDrain[1], &stop, 1);
    }
    // Ends the tool and the drain at once: what the application's exit asks of every thread that
    // waits for them (ThreadsAtExit).
    void end() {
        signal(SIGKILL);
        stopDraining();
    }
    ~Child() {
        for (int fd : stopDrain)
            if (fd >= 0) ::close(fd);
    }
};

void reap(std::shared_ptr<Child> child) {
    siginfo_t info;
    while (::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    int raw = 0;
    std::lock_guard guard(child->lock);
    while (::waitpid(child->pid, &raw, 0) < 0 && errno == EINTR) {}
    child->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
    child->reaped = true;
    child->changed.notify_all();
}

// Reads standard output and standard error at the same time until both are closed, so that the
// tool never blocks on a full pipe.
void drain(std::shared_ptr<Child> child, int out, int err) {
    QByteArray outBytes, errBytes;
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {child->stopDrain[0], POLLIN, 0}};
    char buffer[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? outBytes : errBytes).append(buffer, n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0) ::close(fds[i].fd);
    std::lock_guard guard(child->lock);
    child->out = std::move(outBytes);
    child->err = std::move(errBytes);
    child->drained = true;
    child->changed.notify_all();
}

QString trimmedText(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).trimmed();
}

std::optional<QString> carefully(const QString& path, const QString& helper, double limit) {
    FlightRecorder& log = FlightRecorder::shared();
    const QFileInfo tool(helper);
    if (helper.isEmpty() || !tool.isFile() || !tool.isExecutable()) {
        log.record(carefulEvent, {{"result", "no tool"}});
        return std::nullopt;
    }

    auto child = std::make_shared<Child>();
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(child->stopDrain, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        log.record(carefulEvent, {{"result", "did not start"}, {"error", QString::fromLocal8Bit(std::strerror(e))}});
        return std::nullopt;
    }

    // The tool gets exactly one argument, the picture's path; no shell is involved.
    const QByteArray program = QFile::encodeName(helper);
    const QByteArray picture = QFile::encodeName(path);
    ChildProgram::Setup setup;
    setup.descriptors = {{out[1], 1}, {err[1], 2}};

    QElapsedTimer started;
    started.start();
    pid_t pid = -1;
    const int spawned = ChildProgram::spawn(&pid, program, {program, picture}, setup);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        log.record(carefulEvent, {{"result", "did not start"}, {"error", QString::fromLocal8Bit(std::strerror(spawned))}});
        return std::nullopt;
    }
    child->pid = pid;
    // The reaper and the drain are threads of their own, ended with the tool at the application's
    // exit. Without a thread for one of them, the tool is ended and nothing is read.
    const auto ender = [child] { child->end(); };
    const int outEnd = out[0], errEnd = err[0];
    if (!ThreadsAtExit::start([child, outEnd, errEnd] { drain(child, outEnd, errEnd); }, ender)) {
        ::close(outEnd);
        ::close(errEnd);
        std::lock_guard guard(child->lock);
        child->drained = true;
    }
    if (!ThreadsAtExit::start([child] { reap(child); }, ender)) {
        ::kill(pid, SIGKILL);
        reap(child);
    }

    const std::optional<bool> ended = Race::timeout<bool>(limit, [child](const CancelToken& token) {
        // The reaper wakes this wait; a cancelled wait notices within a fifth of a second.
        std::unique_lock guard(child->lock);
        while (!child->reaped && !token.cancelled())
            child->changed.wait_for(guard, std::chrono::milliseconds(200));
        return true;
    });

    if (!ended) {
        // Too slow: ask it to stop, and make sure two seconds later. The reaper collects it; once it
        // is gone, the drain stops too, even when something the tool left behind holds its pipes.
        child->signal(SIGTERM);
        const auto ender = [child] { child->end(); };
        const bool watched = ThreadsAtExit::start([child] {
            std::unique_lock guard(child->lock);
            if (!child->changed.wait_for(guard, std::chrono::seconds(2), [&] { return child->reaped; }))
                ::kill(child->pid, SIGKILL);   // not reaped yet, so the id is still the tool's
            child->changed.wait(guard, [&] { return child->reaped; });
            child->stopDraining();
        }, ender);
        if (!watched) child->end();
        log.record(carefulEvent, {{"result", "too slow"}, {"seconds", QString::number(qint64(limit))}});
        return std::nullopt;
    }

    // The tool has ended; its output is complete once both pipes are closed. A tool that left a
    // process behind holding them gets what remains of the limit, then what arrived so far is used.
    int status;
    QByteArray outBytes, errBytes;
    {
        std::unique_lock guard(child->lock);
        const auto left = std::chrono::milliseconds(std::max<qint64>(0, qint64(limit * 1000) - started.elapsed()));
        if (!child->changed.wait_for(guard, left, [&] { return child->drained; })) {
            child->stopDraining();
            child->changed.wait(guard, [&] { return child->drained; });
        }
        status = child->status;
        outBytes = child->out;
        errBytes = child->err;
    }

    if (status != 0) {
        QString error = trimmedText(errBytes).left(200);
        if (!error.isEmpty() && error.back().isHighSurrogate()) error.chop(1);
        log.record(carefulEvent, {{"result", "failed"}, {"status", QString::number(status)}, {"error", error}});
        return std::nullopt;
    }
    const QString result = trimmedText(outBytes);
    log.record(carefulEvent, {{"result", "ok"},
                              {"seconds", QString::asprintf("%.1f", double(started.elapsed()) / 1000.0)},
                              {"words", count(result)}});
    return result;
}

} // namespace

Failure::Failure(const QString& description) : CoreError(description) {}

QFuture<QString> read(const QString& path, TextRecognizer& recognizer) {
    return readAt(path, RecognitionLevel::fast, recognizer);
}

QFuture<QString> readAccurately(const QString& path, TextRecognizer& recognizer) {
    return readAt(path, RecognitionLevel::accurate, recognizer);
}

QFuture<std::optional<QString>> readCarefully(const QString& path, const QString& helper, double limit) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> future = promise->future();
    promise->start();
    // Its own thread: the wait may last the whole limit and must not hold a pool thread. It ends at
    // the application's exit once the tool it waits for is ended.
    const bool started = ThreadsAtExit::start([promise, path, helper, limit] {
        promise->addResult(carefully(path, helper, limit));
        promise->finish();
    });
    if (!started) {
        promise->addResult(std::nullopt);
        promise->finish();
    }
    return future;
}

QString count(const QString& text) {
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(words);
}

QFuture<QString> perform(const QImage& image, RecognitionLevel level, TextRecognizer& recognizer) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    pool().start([promise, image, level, &recognizer] {
        recognizeInto(*promise, image, level, recognizer);
        promise->finish();
    });
    return future;
}

QStringList languages(const TextRequest& request, TextRecognizer& recognizer) {
    QStringList supported;
    try {
        supported = recognizer.supportedLanguages(request.level);
    } catch (const std::exception&) {
        supported.clear();
    }
    return languages(QLocale::system().uiLanguages(), supported);
}

QStringList languages(const QStringList& preferred, const QStringList& supported) {
    QStringList chosen;
    for (const QString& tag : preferred) {
        QString match;
        if (supported.contains(tag)) {
            match = tag;
        } else {
            const QStringList parts = pieces(tag);
            if (parts.isEmpty()) continue;
            const QString& language = parts.first();
            QStringList candidates;
            for (const QString& s : supported)
                if (const QStringList p = pieces(s); !p.isEmpty() && p.first() == language) candidates << s;
            QString script;
            for (qsizetype i = 1; i < parts.size(); ++i)
                if (isScript(parts[i])) {
                    script = parts[i];
                    break;
                }
            if (script.isEmpty()) {
                if (!candidates.isEmpty()) match = candidates.first();
            } else {
                for (const QString& c : candidates)
                    if (pieces(c).contains(script)) {
                        match = c;
                        break;
                    }
                if (match.isEmpty()) {
                    for (const QString& c : candidates) {
                        const QStringList p = pieces(c);
                        if (std::none_of(p.begin(), p.end(), isScript)) {
                            match = c;
                            break;
                        }
                    }
                }
            }
        }
        if (!match.isEmpty() && !chosen.contains(match)) chosen << match;
    }
    if (chosen.size() > 3) chosen.resize(3);
    if (chosen.isEmpty()) chosen << QStringLiteral("en-US");
    return chosen;
}

QString text(const std::vector<TextObservation>& results) {
    QList<Line> lines;
    for (const TextObservation& observation : results) {
        if (!observation.candidate) continue;
        const QRectF& box = observation.box;
        lines.append(Line{box.y() + box.height() / 2, box.x(), box.height(), *observation.candidate});
    }
    return assemble(std::move(lines));
}

QString assemble(QList<Line> lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.y != b.y) return a.y > b.y;
        return a.x < b.x;
    });
    QList<QList<Line>> rows;
    for (const Line& line : lines) {
        if (!rows.isEmpty()) {
            const Line& first = rows.last().first();
            if (std::abs(line.y - first.y) <= std::min(line.height, first.height) / 2) {
                rows.last().append(line);
                continue;
            }
        }
        rows.append({line});
    }
    QStringList texts;
    for (QList<Line>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const Line& a, const Line& b) { return a.x < b.x; });
        QStringList parts;
        for (const Line& line : row) parts << line.text;
        texts << parts.join(QStringLiteral("  "));
    }
    return texts.join(QLatin1Char('\n')).trimmed();
}

} // namespace TextReader
