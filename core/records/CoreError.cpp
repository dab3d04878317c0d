/*
 * Builds errors whose sentence may start with a path, and can take that path off again.
 */
#include "records/CoreError.h"

#include <cstring>

CoreError::CoreError(QString sentence, Domain domain, long code)
    : m_sentence(std::move(sentence)), m_domain(domain), m_code(code), m_what(m_sentence.toUtf8()) {}

CoreError CoreError::posix(int err, const QString& path) {
    QString text = QString::fromLocal8Bit(std::strerror(err));
    if (path.isEmpty()) return CoreError(text, Domain::Posix, err);
    CoreError error(QStringLiteral("%1: %2").arg(path, text), Domain::Posix, err);
    error.m_path = path;
    return error;
}

QString CoreError::reason() const {
    if (m_path.isEmpty()) return m_sentence;
    // The 2 skips the ": " that posix() puts between path and words.
    return m_sentence.mid(m_path.size() + 2);
}
