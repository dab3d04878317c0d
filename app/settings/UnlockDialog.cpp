#include "settings/UnlockDialog.h"

#include "settings/UnlockPrompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

UnlockDialog::UnlockDialog(UnlockPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt), m_message(new QLabel(this)), m_detail(new QLabel(this)),
      m_password(new QLineEdit(this)), m_notice(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Unlock the Shot Log"));
    m_message->setWordWrap(true);
    m_detail->setWordWrap(true);
    m_notice->setWordWrap(true);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setPlaceholderText(QStringLiteral("Password"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    m_unlock = buttons->addButton(QStringLiteral("Unlock"), QDialogButtonBox::AcceptRole);
    m_unlock->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &UnlockDialog::reject);
    connect(m_unlock, &QPushButton::clicked, this, &UnlockDialog::unlock);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_detail);
    layout->addWidget(m_password);
    layout->addWidget(m_notice);
    layout->addWidget(buttons);
    connect(&m_prompt, &UnlockPrompt::changed, this, &UnlockDialog::refresh);
    refresh();
}

void UnlockDialog::attach(UnlockPrompt& prompt) {
    QObject::connect(&prompt, &UnlockPrompt::changed, &prompt, [&prompt] {
        static QPointer<UnlockDialog> dialog;
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        if (prompt.shown() && !dialog) {
            dialog = new UnlockDialog(prompt);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
        }
        if (!dialog) return;
        if (prompt.shown() && !dialog->isVisible()) {
            dialog->show();
            dialog->raise();
            dialog->activateWindow();
        }
    });
}

void UnlockDialog::refresh() {
    if (!m_prompt.shown()) {
        m_password->clear();
        hide();
        return;
    }
    m_message->setText(m_prompt.message());
    m_detail->setText(m_prompt.detail());
    m_notice->setText(m_prompt.notice());
    m_notice->setVisible(!m_prompt.notice().isEmpty());
    m_password->setEnabled(m_prompt.asking());
    m_unlock->setEnabled(m_prompt.asking());
    if (m_prompt.asking()) m_password->setFocus();
}

void UnlockDialog::unlock() {
    QString typed = m_password->text();
    m_password->clear();
    m_prompt.submit(typed);
}

void UnlockDialog::reject() {
    m_password->clear();
    m_prompt.cancel();
    QDialog::reject();
}
