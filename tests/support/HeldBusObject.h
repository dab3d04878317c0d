#pragma once

// A service of the session bus played by a test, on a connection of its own, that holds every call
// it gets unanswered until the test answers it: a service that hangs, or one whose answer comes
// when the test says.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class HeldBusObject : public QDBusVirtualObject {
public:
    HeldBusObject(const QString& service, const QString& path)
        : m_service(service), m_path(path),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "held " + service)) {}
    ~HeldBusObject() override {
        m_bus.unregisterObject(m_path);
        m_bus.unregisterService(m_service);
        QDBusConnection::disconnectFromBus("held " + m_service);
    }
    // Takes the name and the object (with SubPath, every path below it too); false when either could
    // not be had.
    bool start(QDBusConnection::VirtualObjectRegisterOption option = QDBusConnection::SingleNode) {
        return m_bus.registerVirtualObject(m_path, this, option) && m_bus.registerService(m_service);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        m_held << message;
        m_received << message.member();
        return true;
    }

    // How many calls of `member` came so far, answered or not.
    qsizetype received(const QString& member) const { return m_received.count(member); }
    // Sends `message` (a signal) from the service's own connection.
    bool send(const QDBusMessage& message) { return m_bus.send(message); }

    // The methods of the calls held now, in the order they came.
    QStringList held() const {
        QStringList out;
        for (const QDBusMessage& m : m_held)
            out << m.member();
        return out;
    }
    bool holds(const QString& member) const { return held().contains(member); }
    // The calls held now, in the order they came.
    const QList<QDBusMessage>& heldCalls() const { return m_held; }
    // Answers each held call for which `reply` gives an answer, with that answer; the rest stay held.
    void answer(const std::function<std::optional<QDBusMessage>(const QDBusMessage& call)>& reply) {
        QList<QDBusMessage> still;
        for (const QDBusMessage& m : std::as_const(m_held)) {
            if (const std::optional<QDBusMessage> answer = reply(m))
                m_bus.send(*answer);
            else
                still << m;
        }
        m_held = still;
    }

private:
    QString m_service;
    QString m_path;
    QDBusConnection m_bus;
    QList<QDBusMessage> m_held;
    QStringList m_received;
};
