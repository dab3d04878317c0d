#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class UnlockPrompt;

// A plain dialog that draws an UnlockPrompt: the message, a password field, the notice and the
// Cancel and Unlock buttons. It keeps no password: the field is handed to the prompt and cleared
// on every Unlock.
class UnlockDialog : public QDialog {
    Q_OBJECT
public:
    explicit UnlockDialog(UnlockPrompt& prompt, QWidget* parent = nullptr);

    // Shows a dialog whenever `prompt` is shown and hides it when it is not; only in a widget
    // application.
    static void attach(UnlockPrompt& prompt);

    void reject() override;

private:
    void refresh();
    void unlock();

    UnlockPrompt& m_prompt;
    QLabel* m_message;
    QLabel* m_detail;
    QLineEdit* m_password;
    QLabel* m_notice;
    QPushButton* m_unlock;
};
