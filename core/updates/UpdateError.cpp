/*
 * Builds the updater's error, with a UTF-8 copy for what().
 */
#include "updates/UpdateError.h"

// m_what reads m_sentence because `sentence` has been moved from; m_sentence must therefore stay
// declared before m_what.
UpdateError::UpdateError(long code, QString sentence)
    : m_code(code), m_sentence(std::move(sentence)), m_what(m_sentence.toUtf8()) {}
