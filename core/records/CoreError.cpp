#include "records/CoreError.h"

#include <cstring>

CoreError::CoreError(QString sentence, Domain domain, long code)
    : m_sentence(std::move(sentence)), m_domain(domain), m_code(code), m_what(m_sentence.toUtf8()) {}

CoreError CoreError::posix(int err, const QString& path) {
    QString text = QString::fromLocal8Bit(std::strerror(err));
    if (!path.isEmpty()) text = QStringLiteral("%1: %2").arg(path, text);
    return CoreError(text, Domain::Posix, err);
}
