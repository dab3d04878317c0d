#pragma once

#include "platform/OwnerCheck.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The model of the unlock dialog: everything it shows and the two things it can do. The owner
// check drives it (PasswordPrompt); the dialog only draws it, hands the typed password to submit()
// and clears its field, or calls cancel(). Main thread only.
class UnlockPrompt : public QObject, public PasswordPrompt {
    Q_OBJECT
public:
    explicit UnlockPrompt(QObject* parent = nullptr) : QObject(parent) {}

    // Whether the dialog is up.
    bool shown() const { return m_shown; }
    // "Vantrel is trying to open the Shot Log."
    QString message() const { return m_message; }
    // What to do: type the password, or wait while it is checked.
    QString detail() const;
    // A wrong password, or a message of the system's authentication; empty when there is none.
    QString notice() const { return m_notice; }
    // Whether a password is wanted now (the field and the Unlock button work).
    bool asking() const { return bool(m_answer); }
    // Whether the typed password is being checked.
    bool isChecking() const { return m_checking; }

    // The dialog's Unlock: hands `password` over (leaving it empty) when a password is wanted.
    void submit(QString& password);
    // The dialog's Cancel, or the dialog closed.
    void cancel();

    // PasswordPrompt
    void show(const QString& reason, std::function<void()> cancel) override;
    void ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) override;
    void tell(const QString& notice) override;
    void checking() override;
    void close() override;

Q_SIGNALS:
    void changed();

private:
    bool m_shown = false;
    bool m_checking = false;
    QString m_message;
    QString m_notice;
    std::function<void()> m_cancel;
    std::function<void(std::optional<SecretBytes>)> m_answer;
};
