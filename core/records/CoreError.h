#pragma once

#include <QString>

#include <exception>

// The one error type of the core: a user-facing sentence plus what produced it, so that callers can
// word it for their context (the delivery routine maps domain and code onto its short codes).
class CoreError : public std::exception {
public:
    enum class Domain { Posix, Json, Transport, Bucket, Photos, Keychain, Other };

    explicit CoreError(QString sentence, Domain domain = Domain::Other, long code = 0);

    // An error of a POSIX call, worded from errno; `path` (if any) names what was being worked on
    // and stands before the words ("<path>: No such file or directory").
    static CoreError posix(int err, const QString& path = {});

    const QString& sentence() const { return m_sentence; }
    // The sentence without the path that posix() put before it: what may be shown or recorded
    // where no path may appear.
    QString reason() const;
    Domain domain() const { return m_domain; }
    long code() const { return m_code; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_sentence;
    QString m_path;
    Domain m_domain;
    long m_code;
    QByteArray m_what;
};
