#pragma once

#include <QDialog>

#include <functional>

class DeckButton;
class DeckField;
class DeckLabel;
class UnlockPrompt;

// The unlock dialog in the design kit's look: the lock symbol, the prompt's message and what to do,
// a password field, the notice (a wrong password, a message of the system's authentication) and the
// Cancel and Unlock buttons. It is a dialog of the settings window (transient for it, so the window
// manager frames it as the window's own), centred on it below the page's heading. It keeps no
// password: the field's text is handed to the prompt and the field cleared on every Unlock, and
// cleared again whenever the dialog goes away.
class UnlockDialog : public QDialog {
    Q_OBJECT
public:
    explicit UnlockDialog(UnlockPrompt& prompt, QWidget* parent = nullptr);

    // The window the dialog belongs to: the settings window while it is visible.
    static QWidget* settingsWindow();
    // The settings window tells which window it is when it makes it.
    static void setSettingsWindow(QWidget* window);
    // The object name of a window's page heading, which the dialog never covers.
    static constexpr const char* headingName = "pageHeading";
    // Shows a dialog whenever `prompt` is shown and hides it when it is not; only in a widget
    // application. The dialog belongs to the window `host` gives (by default the settings window),
    // else to the active window.
    static void attach(UnlockPrompt& prompt, std::function<QWidget*()> host = &UnlockDialog::settingsWindow);
    // The dialog shown for the attached prompt now, if any.
    static UnlockDialog* current();

    DeckField* password() const { return m_password; }
    DeckButton* unlockButton() const { return m_unlock; }
    DeckButton* cancelButton() const { return m_cancel; }
    QString notice() const;

    void reject() override;

    // Where the dialog goes over a window (global coordinates): centred on it, but never over its
    // page heading (an invalid rectangle: none).
    static QPoint placement(const QRect& window, const QRect& heading, const QSize& size);
    static constexpr int headingGap = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void place();
    void unlock();

    UnlockPrompt& m_prompt;
    DeckLabel* m_message;
    DeckLabel* m_detail;
    DeckField* m_password;
    DeckLabel* m_notice;
    DeckButton* m_cancel;
    DeckButton* m_unlock;
};
