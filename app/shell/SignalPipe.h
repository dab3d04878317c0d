#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Brings the termination signals to the main thread: a handler writes the signal's number into a
// pipe, and a notifier on the main thread reads it and emits arrived(). The signals are handled,
// not ignored, so child processes start with their default dispositions.
class SignalPipe : public QObject {
    Q_OBJECT
public:
    explicit SignalPipe(QObject* parent = nullptr);
    ~SignalPipe() override;

    // Installs the handler for `signal` (SIGTERM, SIGHUP, SIGINT, ...). False when it could not.
    bool watch(int signal);

Q_SIGNALS:
    void arrived(int signal);

private:
    void readable();
    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    QList<int> m_signals;
};
