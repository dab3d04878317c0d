#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <thread>

class QSocketNotifier;

// Brings the termination signals to the main thread: a handler writes the signal's number into a
// pipe, and a notifier on the main thread reads it and emits arrived(). The signals are handled,
// not ignored, so child processes start with their default dispositions.
//
// A signal always ends the process: the main thread's quit steps end it, and when they have not
// within `patienceMs` (the main thread is held up: a clipboard owner that does not answer, a
// blocking call), a thread of the pipe's own calls `backstop` with the signal's number, which must
// end the process. A quit that no signal started is held to the same patience from
// startPatience() on; its backstop gets 0 for the number.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    static constexpr int quitPatienceMs = 3000;

    explicit SignalPipe(QObject* parent = nullptr, std::function<void(int signal)> backstop = {},
                        int patienceMs = quitPatienceMs);
    ~SignalPipe() override;

    // Installs the handler for `signal` (SIGTERM, SIGHUP, SIGINT, ...). False when it could not.
    bool watch(int signal);
    // A watched signal has come to this process: its quit is under way, or begins as soon as the
    // main thread reads the pipe.
    static bool signalled();
    // The normal quit begins: unless the pipe goes away first (the process ends with it), the
    // backstop is called once the patience has run out, counted from this call or from a signal
    // that came before it, whichever was first.
    void startPatience();

Q_SIGNALS:
    void arrived(int signal);

private:
    void readable();
    void guard(int patienceMs);

    int m_fds[2] = {-1, -1};
    int m_guardFds[2] = {-1, -1}; // the backstop's own pipe: a signal's number, or 0 to stop
    std::function<void(int)> m_backstop;
    std::thread m_guard;
    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_signals;
};
