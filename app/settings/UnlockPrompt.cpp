/*
 * Holds the state of one password request between the check that asks and the dialog that draws
 * it. show() must come before ask(), which otherwise answers with no password at once. A pending
 * answer is taken out of its member before it is called, so it runs at most once and may itself
 * lead to a new ask().
 */
#include "settings/UnlockPrompt.h"

#include "records/Branding.h"

QString UnlockPrompt::detail() const {
    if (m_checking) return QStringLiteral("Checking\u2026");
    return QStringLiteral("Type your password to allow this.");
}

void UnlockPrompt::show(const QString& reason, std::function<void()> cancel) {
    m_message = Branding::productName + QStringLiteral(" is trying to ") + reason + QLatin1Char('.');
    m_cancel = std::move(cancel);
    m_shown = true;
    Q_EMIT changed();
}

void UnlockPrompt::ask(const QString& notice, std::function<void(std::optional<SecretBytes>)> answer) {
    if (!m_shown) {
        answer(std::nullopt);
        return;
    }
    // An empty notice keeps the last one, so a text from tell() stays beside the next question.
    if (!notice.isEmpty()) m_notice = notice;
    m_checking = false;
    m_answer = std::move(answer);
    Q_EMIT changed();
}

void UnlockPrompt::tell(const QString& notice) {
    m_notice = notice;
    Q_EMIT changed();
}

void UnlockPrompt::checking() {
    m_checking = true;
    m_notice.clear();
    Q_EMIT changed();
}

// Ends the request from the check's side: the cancel callback is dropped uncalled.
void UnlockPrompt::close() {
    if (!m_shown) return;
    m_shown = false;
    m_checking = false;
    m_notice.clear();
    m_cancel = nullptr;
    if (auto answer = std::exchange(m_answer, nullptr)) answer(std::nullopt);
    Q_EMIT changed();
}

void UnlockPrompt::submit(QString& password) {
    auto answer = std::exchange(m_answer, nullptr);
    if (!answer) {
        password.clear();
        return;
    }
    answer(SecretBytes::take(password));
}

// Both callbacks run after the reset and the signal, so they find the prompt hidden.
void UnlockPrompt::cancel() {
    if (!m_shown) return;
    const auto cancelled = std::exchange(m_cancel, nullptr);
    const auto answer = std::exchange(m_answer, nullptr);
    m_shown = false;
    m_checking = false;
    m_notice.clear();
    Q_EMIT changed();
    if (answer) answer(std::nullopt);
    if (cancelled) cancelled();
}
