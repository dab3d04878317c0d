#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// The event log, "diagnostics.jsonl" in the support folder: one compact JSON object per line with
// sorted keys, written in call order by one worker thread, and cut to its newest lines when it grows
// too large.
class FlightRecorder {
public:
    using Fields = QMap<QString, QString>;

    static constexpr int limit = 4000;             // lines a trim keeps
    static constexpr qint64 trimBytes = 1'000'000; // a trim needs more bytes than this ...
    static constexpr int trimLines = limit + 500;  // ... and more lines than this
    // A trim reads no more than this from the file's end: a larger file keeps the newest `limit`
    // lines found there, and the event log says "support-file-read-from-end".
    static constexpr qint64 trimReadBytes = qint64(8) << 20;

    static FlightRecorder& shared();

    // Stamps the record with "at" and "event" (which win over fields of those names), writes the
    // user's home folder as "~" in every value, and queues the line. Never blocks on the file.
    void record(const QString& event, const Fields& fields = {});

    // Returns once every line queued before the call has been written.
    void flush();

    // Nothing while lines are written; otherwise one sentence saying what fails (the support
    // folder cannot be made, the event log cannot be opened or written), as of the latest line.
    // Every change is written to the system log too.
    std::optional<QString> problem() const;
    using ProblemListener = std::function<void(const std::optional<QString>& problem)>;
    // Calls `listener` on the recorder's own thread after every change of problem(). Gives a
    // handle for removeProblemListener(), after which the listener is never called again.
    int addProblemListener(ProblemListener listener);
    void removeProblemListener(int handle);

    // Cuts `path` to its newest `keep` lines when it holds more than trimBytes bytes and more than
    // keep + 500 non-empty lines, or more than trimReadBytes bytes: then only its last trimReadBytes
    // are read, and of them the newest `keep` whole lines stay. Works on bytes: a torn or non-UTF-8
    // line is kept as it is.
    // Returns the number of lines left when it cut, or nothing when it left the file alone.
    static std::optional<int> trim(const QString& path, int keep);

    // The line a record becomes (without its newline); exposed for tests and benchmarks.
    static QByteArray compose(const QString& event, const Fields& fields, const QString& at);

    ~FlightRecorder();

private:
    FlightRecorder();
    void run();
    void write(const QByteArray& line);
    void setProblem(const std::optional<QString>& problem);

    struct Job {
        QByteArray line;            // empty for a flush barrier
        std::function<void()> done; // set for a flush barrier
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;

    mutable std::mutex m_problemMutex; // guards m_problem
    std::optional<QString> m_problem;
    std::mutex m_listenerMutex; // held while listeners are called
    std::map<int, ProblemListener> m_listeners;
    int m_nextListener = 1;

    // Worker-thread state: whether the mode was forced to 0600 in this run, and what the worker
    // knows of the file, so it need not re-read the file for every line.
    bool m_tightened = false;
    QString m_knownPath;
    std::optional<quint64> m_knownDevice, m_knownInode;
    qint64 m_knownSize = -1;
    qint64 m_knownLines = -1; // non-empty lines; -1 when unknown
};
