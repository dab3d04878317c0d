/*
 * Reads application entries and turns their Exec line into an argument list, and writes such lines
 * as well. read() has group() parse the text into a map of raw values; value() undoes the string
 * escapes at each lookup. split() then takes the quoting off, and command() expands field codes
 * last, so a file name with blanks or quotes stays within one argument. execLine() applies the
 * same layers in reverse: quoting first, then escape().
 */
#include "platform/DesktopEntry.h"

#include "records/OutsideFile.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

std::optional<QMap<QString, QString>> DesktopEntry::group(const QByteArray& text, const QString& group) {
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    std::optional<QMap<QString, QString>> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        // Trimming also takes off the carriage return of a file with CRLF line ends.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header && !keys; // a repeated group is not read again
            if (inGroup) keys.emplace();
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips a line without "=" (-1) and one with nothing before it (0).
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // The first of duplicate keys wins. Only the first "=" separates, so "Exec=env A=b" keeps
        // "env A=b" as its value.
        if (!keys->contains(key)) keys->insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

std::optional<DesktopEntry> DesktopEntry::read(const QString& path) {
    const std::optional<QByteArray> bytes = OutsideFile::read(path, OutsideFile::settingsBound);
    if (!bytes) return std::nullopt;
    const auto keys = group(*bytes);
    if (!keys) return std::nullopt;
    // An entry without a Type key passes as an application.
    if (keys->value(QStringLiteral("Type"), QStringLiteral("Application")) != QLatin1String("Application"))
        return std::nullopt;
    if (keys->value(QStringLiteral("Hidden")) == QLatin1String("true")) return std::nullopt;
    // Only presence is checked here: an Exec line with an unterminated quote still makes an entry,
    // for which installed() is false and command() gives nothing.
    if (keys->value(QStringLiteral("Exec")).isEmpty()) return std::nullopt;
    DesktopEntry entry;
    entry.m_path = path;
    entry.m_keys = *keys;
    return entry;
}

QString DesktopEntry::unescape(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the end has nothing to escape and stays.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Stepping over the escaped character keeps it from being read again: two backslashes and
        // an "s" give one backslash and an "s", not a blank.
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            // An unknown pair keeps its backslash, since it may belong to the quoting that split()
            // undoes later.
            out += c;
            out += next;
        }
    }
    return out;
}

QString DesktopEntry::escape(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    // group() trims values, which would lose a leading blank. Replacing the first is enough, as
    // the blanks after it no longer lead.
    if (out.startsWith(QLatin1Char(' '))) out.replace(0, 1, QLatin1String("\\s"));
    return out;
}

QString DesktopEntry::execLine(const QStringList& arguments, bool fieldCodes) {
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#`()");
    QStringList words;
    for (const QString& argument : arguments) {
        QString word;
        // An empty argument needs its quotes, or it would vanish between the joining blanks.
        bool quote = argument.isEmpty();
        for (QChar c : argument) {
            quote = quote || reserved.contains(c);
            const bool shellSign = c == QLatin1Char('`') || c == QLatin1Char('$');
            if (c == QLatin1Char('"') || c == QLatin1Char('\\') || (fieldCodes && shellSign)) word += QLatin1Char('\\');
            word += c;
            if (fieldCodes && c == QLatin1Char('%')) word += c; // a literal "%" is written "%%"
        }
        words << (quote ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    }
    // The second layer doubles the backslashes of the first: the argument a"b is quoted as "a\"b"
    // and stored as "a\\"b". Reading it back through value() and then split() undoes them in turn.
    return escape(words.join(QLatin1Char(' ')));
}

std::optional<QStringList> DesktopEntry::split(const QString& exec) {
    QStringList arguments;
    QString current;
    // Kept apart from `current` so that a quoted empty argument counts: a "" b gives three
    // arguments. Quotes may also open in mid-argument, so a"b c" gives the single argument ab c.
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size() &&
                       QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == QLatin1Char('"'))
            inQuotes = true;
        else
            current += c;
    }
    if (inQuotes) return std::nullopt;
    if (inArgument) arguments << current;
    if (arguments.isEmpty()) return std::nullopt;
    return arguments;
}

QString DesktopEntry::id() const {
    return QFileInfo(m_path).fileName();
}

QString DesktopEntry::name() const {
    const QString name = value(QStringLiteral("Name"));
    if (!name.isEmpty()) return name;
    QString fallback = id();
    if (fallback.endsWith(QLatin1String(".desktop"))) fallback.chop(8);
    return fallback;
}

QString DesktopEntry::displayName() const {
    const QString full = name();
    if (!full.endsWith(QLatin1Char(')'))) return full;
    const qsizetype open = full.lastIndexOf(QStringLiteral(" ("));
    if (open <= 0) return full;
    // Leaves out the opening " (" and the final ")". For "ImageMagick (color depth=q16)", `open`
    // is 11 and the size 29, so 15 characters from 13 on are taken: "color depth=q16".
    const QString inside = full.mid(open + 2, full.size() - open - 3);
    // Without a "=" the parenthesis is taken as part of the name: "Files (beta)" stays whole.
    if (!inside.contains(QLatin1Char('='))) return full;
    const QString shown = full.left(open).trimmed();
    return shown.isEmpty() ? full : shown;
}

namespace {

QString findProgram(const QString& program) {
    if (program.isEmpty()) return {};
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        // A relative path with a slash is refused, since what it names would depend on the current
        // folder.
        return info.isAbsolute() && info.isFile() && info.isExecutable() ? program : QString();
    }
    return QStandardPaths::findExecutable(program);
}

} // namespace

bool DesktopEntry::installed() const {
    const QString tryExec = value(QStringLiteral("TryExec"));
    // A TryExec decides alone: the Exec program is not looked at then.
    if (!tryExec.isEmpty()) return !findProgram(tryExec).isEmpty();
    const auto arguments = split(value(QStringLiteral("Exec")));
    return arguments && !findProgram(arguments->first()).isEmpty();
}

std::optional<QStringList> DesktopEntry::command(const QString& file) const {
    const auto arguments = split(value(QStringLiteral("Exec")));
    if (!arguments) return std::nullopt;
    // The encoded form, in which a blank in the path becomes "%20".
    const QString address = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    QStringList out;
    bool gaveFile = false;
    for (const QString& argument : *arguments) {
        // Whole-argument codes that stand for several arguments or none.
        if (argument == QLatin1String("%i")) {
            const QString icon = value(QStringLiteral("Icon"));
            if (!icon.isEmpty()) out << QStringLiteral("--icon") << icon;
            continue;
        }
        if (argument == QLatin1String("%F") || argument == QLatin1String("%U")) {
            // These codes may stand for a list of files; here the list has just the one.
            out << (argument == QLatin1String("%F") ? file : address);
            gaveFile = true;
            continue;
        }
        QString expanded;
        bool drop = false;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            const QChar c = argument.at(i);
            // A "%" at the very end has no code letter after it and stays as it is.
            if (c != QLatin1Char('%') || i + 1 == argument.size()) {
                expanded += c;
                continue;
            }
            // Taking the code letter along with its "%" keeps "%%f" from being read as a file
            // code: it gives the text "%f". A code within a longer argument is filled in place, so
            // "--open=%f" stays one argument even when the path has blanks.
            switch (argument.at(++i).unicode()) {
            case '%':
                expanded += QLatin1Char('%');
                break;
            case 'f':
                expanded += file;
                gaveFile = true;
                break;
            case 'u':
                expanded += address;
                gaveFile = true;
                break;
            case 'c':
                expanded += name();
                break;
            case 'k':
                expanded += m_path;
                break;
            case 'F':
            case 'U':
            case 'i':
                // The whole argument goes, not just the code. "--files=%F" as the only file code
                // thus disappears, and the path is added at the end instead.
                drop = true;
                break; // only valid as a whole argument
            default:
                break; // deprecated or unknown codes expand to nothing
            }
        }
        if (drop) continue;
        // A lone unknown code leaves no empty argument behind, while an empty argument the entry
        // wrote as "" is passed on.
        if (expanded.isEmpty() && argument.startsWith(QLatin1Char('%'))) continue; // a code that gave nothing
        out << expanded;
    }
    if (out.isEmpty()) return std::nullopt;
    // Looked up only after expansion, so the check is made on the first argument that will really
    // be run.
    const QString program = findProgram(out.first());
    if (program.isEmpty()) return std::nullopt;
    out.first() = program;
    if (!gaveFile) out << file;
    return out;
}
