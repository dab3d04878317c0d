/*
 * Builds short one-line descriptions of the machine and its system from the firmware's product
 * name, the os-release file and uname(). readText() gives a file's text or nothing,
 * osReleaseValue() picks one key out of it, and oneLine() tidies what goes out. model() and
 * system() put a fixed text where the reading gives nothing, so neither returns an empty string.
 */
#include "platform/SystemInfo.h"

#include "records/OutsideFile.h"

#include <QDir>
#include <QStringList>

#include <sys/utsname.h>

namespace SystemInfo {

namespace {

// A small text file under `root`; nothing when it is missing, unreadable or not UTF-8.
std::optional<QString> readText(const QString& root, const QString& path) {
    const std::optional<QByteArray> bytes =
        OutsideFile::read(QDir(root).filePath(path), OutsideFile::recordBound);
    if (!bytes) return std::nullopt;
    const QString text = QString::fromUtf8(*bytes);
    // fromUtf8() replaces invalid bytes with U+FFFD, so encoding the text again gives other bytes
    // and the comparison finds them.
    if (text.toUtf8() != *bytes) return std::nullopt;
    return text;
}

// Control characters (a firmware string may carry any byte) become blanks, and runs of blanks one.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(c.category() == QChar::Other_Control ? QLatin1Char(' ') : c);
    return out.simplified();
}

} // namespace

QString model(const QString& root) {
    const std::optional<QString> name = readText(root, QStringLiteral("sys/class/dmi/id/product_name"));
    const QString line = name ? oneLine(*name) : QString();
    return line.isEmpty() ? unknownModel : line;
}

QString osReleaseValue(const QString& text, const QString& key) {
    QString found;
    // With the equals sign in the prefix, the key VERSION does not match a VERSION_ID= line.
    const QString prefix = key + QLatin1Char('=');
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix)) continue;
        QString value = line.mid(prefix.size());
        // The size check keeps a lone quote, which both starts and ends the value, from counting
        // as a pair.
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            const QString inner = value.mid(1, value.size() - 2);
            value.clear();
            for (qsizetype i = 0; i < inner.size(); ++i) {
                // Skips the backslash and keeps what follows it: a\"b becomes a"b. A backslash at
                // the very end has nothing to escape and stays.
                if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size()) ++i;
                value.append(inner.at(i));
            }
        } else if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) &&
                   value.endsWith(QLatin1Char('\''))) {
            value = value.mid(1, value.size() - 2);
        }
        found = value;
    }
    return oneLine(found);
}

QString kernelRelease() {
    utsname names{};
    if (::uname(&names) != 0) return {};
    return oneLine(QString::fromUtf8(names.release));
}

QString system(const QString& root) {
    std::optional<QString> text = readText(root, QStringLiteral("etc/os-release"));
    // The second file is read only when the first cannot be; a readable first file that names
    // nothing leads to "Linux".
    if (!text) text = readText(root, QStringLiteral("usr/lib/os-release"));
    QString name;
    if (text) {
        name = osReleaseValue(*text, QStringLiteral("PRETTY_NAME"));
        if (name.isEmpty())
            name = QStringList{osReleaseValue(*text, QStringLiteral("NAME")),
                               osReleaseValue(*text, QStringLiteral("VERSION"))}
                       .join(QLatin1Char(' '))
                       .trimmed();
    }
    if (name.isEmpty()) name = QStringLiteral("Linux");
    const QString kernel = kernelRelease();
    return kernel.isEmpty() ? name : name + QStringLiteral(", Linux ") + kernel;
}

} // namespace SystemInfo
