#pragma once

#include <QString>

#include <exception>

// An error of the updater: a code, a domain and the sentence shown to the person who asked.
// The codes 1000 to 1002 are those the update controller tells apart; the others name the step
// that failed.
class UpdateError : public std::exception {
public:
    enum Code : long {
        feedUnreadable = 1000,  // the feed was loaded but is not a feed
        noUpdate = 1001,        // the feed offers nothing newer
        feedUnreachable = 1002, // the feed could not be loaded (also: not over https)
        downloadFailed = 2001,  // the archive did not download, or not at its stated size
        unpackFailed = 3000,    // the archive was refused or could not be unpacked
        signatureFailed = 3001, // the archive's signature is missing or does not match
        notStarted = 4001,      // the updater cannot run in this copy
        installFailed = 4005,   // the install folder could not be swapped, or the new copy did not start
        cancelled = 4007,       // the person cancelled
    };
    static inline const QString domainName = QStringLiteral("com.orvane.vantrel.updater");

    UpdateError(long code, QString sentence);

    long code() const { return m_code; }
    QString domain() const { return domainName; }
    const QString& sentence() const { return m_sentence; }
    const char* what() const noexcept override { return m_what.constData(); }

    bool operator==(const UpdateError& other) const {
        return m_code == other.m_code && m_sentence == other.m_sentence;
    }

private:
    long m_code;
    QString m_sentence;
    QByteArray m_what;
};
