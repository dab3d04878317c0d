#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running application per user. The first process listens on a socket in the user's runtime
// folder, private to the user; a later process hands it one message, an address of the
// application's own scheme or "reopen", and ends. Connections from other users are closed unread,
// a message is at most maxBytes long, and only addresses of the application's scheme are passed on.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxBytes = 4096;
    static constexpr int patienceMs = 3000;

    // `socketPath` empty: "<runtime folder>/vantrel-<user id>.socket".
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    QString socketPath() const { return m_path; }

    // Hands `message` to a running instance. True when one took it.
    bool forward(const QString& message);
    // Starts listening, replacing a socket that nobody answers on. False when that failed.
    bool listen();
    bool isListening() const;

    // What a message asks for: "reopen", an address of `scheme` (returned as given), or nothing.
    static std::optional<QString> accept(const QByteArray& message, const QString& scheme);

Q_SIGNALS:
    void reopen();
    void openURL(const QString& address);

private:
    void arrived(QLocalSocket* socket);
    QString m_path;
    QLocalServer* m_server = nullptr;
};
