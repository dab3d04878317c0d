#pragma once

#include <QWidget>

class QAbstractButton;
class QLineEdit;

// A password field with an eye button that shows or hides what was typed; sized, filled and
// bordered as the kit's text field. The shown state starts hidden and is never stored.
class SecretField : public QWidget {
    Q_OBJECT
public:
    SecretField(const QString& prompt, bool wide = false, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    QLineEdit* entry() const { return m_entry; }
    QAbstractButton* eye() const { return m_eye; }

Q_SIGNALS:
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLineEdit* m_entry;
    QAbstractButton* m_eye;
    bool m_shown = false;
};
