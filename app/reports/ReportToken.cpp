/*
 * Holds one token for the whole process, without a lock, and looks it up on request. adopt()
 * stores the environment's text unchecked, and current() tests its shape on reading. adopt() must
 * run before receive(), because it clears the held token when the variable is empty. The file is
 * read again on each lookup that finds neither source.
 */
#include "reports/ReportToken.h"

#include "records/PosixFile.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace ReportToken {

namespace {

std::optional<QString>& adopted() {
    static std::optional<QString> token;
    return token;
}

QString wellFormedOrEmpty(const QString& text) {
    const QString token = text.trimmed();
    return isWellFormed(token) ? token : QString();
}

} // namespace

bool isWellFormed(const QString& token) {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{3}_[a-z]{11}_[0-9a-f]{24}$"));
    // The parts add up to 3 + 1 + 11 + 1 + 24 = 40. "$" also matches before a final line break, so
    // the size test is what rejects 41 characters ending in one.
    return token.size() == 40 && shape.match(token).hasMatch();
}

QString filePath() {
    const QStringList configs = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    const QString config = configs.isEmpty() || configs.first().isEmpty()
                               ? QDir::homePath() + QStringLiteral("/.config")
                               : configs.first();
    return config + QStringLiteral("/vantrel/report-token");
}

void adopt() {
    const QString value = qEnvironmentVariable(environmentName);
    if (value.isEmpty())
        adopted().reset();
    else
        adopted() = value;
    // unsetenv only drops the pointers: the bytes stay where the kernel placed them at exec, and
    // /proc/<pid>/environ reads those. Every entry of the name (it may be given twice) is wiped in
    // place first.
    const size_t nameLength = std::strlen(environmentName);
    for (char** entry = environ; entry && *entry; ++entry) {
        char* text = *entry;
        // The "=" test skips longer names that merely begin with this one.
        if (std::strncmp(text, environmentName, nameLength) != 0 || text[nameLength] != '=') continue;
        char* start = text + nameLength + 1;
        // Only the value is zeroed, so unsetenv still finds the entry by its name.
        explicit_bzero(start, std::strlen(start));
    }
    ::unsetenv(environmentName);
}

QByteArray handOver() {
    return adopted() ? adopted()->toUtf8() : QByteArray();
}

void receive(const QByteArray& handedOver) {
    if (adopted()) return;
    const QString token = wellFormedOrEmpty(QString::fromUtf8(handedOver));
    if (!token.isEmpty()) adopted() = token;
}

QString current() {
    QString fromEnvironment = qEnvironmentVariable(environmentName);
    if (fromEnvironment.isEmpty() && adopted()) fromEnvironment = *adopted();
    // A malformed value ends the lookup with an empty result; the file is not tried.
    if (!fromEnvironment.isEmpty()) return wellFormedOrEmpty(fromEnvironment);
    const std::optional<QByteArray> file = PosixFile::readAll(filePath(), nullptr, PosixFile::smallFileLimit);
    return file ? wellFormedOrEmpty(QString::fromUtf8(*file)) : QString();
}

} // namespace ReportToken
