/*
 * Edits single entries of settings files in three dialects while keeping the other lines byte for
 * byte. load() checks the file and hands its bytes to parse(), which splits them into m_lines,
 * each with its original text, group and key. Lookups go through find(), and setLine() changes
 * m_lines in memory only. bytes() joins the lines again and save() writes them, but only when the
 * state is ok. The functions at the top translate between a value's text and its escaped form, one
 * pair for each dialect.
 */
#include "intake/ToolConfigFile.h"

#include "records/CoreError.h"
#include "records/OutsideFile.h"
#include "records/PosixFile.h"

#include <QFileInfo>
#include <QLockFile>
#include <QStringDecoder>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Larger files are not settings files of a screenshot tool.
constexpr qint64 largestFile = OutsideFile::settingsBound;
// How long a lock held by the program itself is waited for.
constexpr int lockWaitMs = 100;

// Only blanks and tabs count; a carriage return is handled apart by withoutReturn(), because it
// belongs to the line ending.
bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimmedLeft(const QByteArray& s) {
    qsizetype i = 0;
    while (i < s.size() && isSpace(s.at(i)))
        ++i;
    return s.mid(i);
}

QByteArray trimmedRight(const QByteArray& s) {
    qsizetype n = s.size();
    while (n > 0 && isSpace(s.at(n - 1)))
        --n;
    return s.left(n);
}

QByteArray withoutReturn(const QByteArray& s) {
    return s.endsWith('\r') ? s.chopped(1) : s;
}

// Gives nothing for malformed bytes instead of replacement characters, which would alter the value
// if it were written back. The Stateless flag also makes a sequence cut off at the end an error.
std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The -1 for anything else is what ends the digit loops and rejects incomplete escapes in the
// callers.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower case and without leading zeros: 10 gives "a". A caller that needs two digits pads the
// result itself.
QByteArray hex(uint code) {
    return QByteArray::number(code, 16);
}

// The escape letters of each dialect, each followed by the character it stands for. A space is
// escaped only where it would be lost at the ends of a value; those cases are written by hand.
constexpr char qsettingsEscapes[] = "a\ab\bf\fn\nr\rt\tv\v\"\"''?\?\\\\";
// "s" stands for the space. It is found when reading, but escapeLetter() passes over spaces, so
// escapeKConfig() writes "\s" itself.
constexpr char kconfigEscapes[] = "s t\tn\nr\r\\\\";
constexpr char xfceRcEscapes[] = "  n\nt\tr\r\\\\";

// The character an escape letter stands for.
std::optional<char> unescaped(char letter, const char* table) {
    // The table is a flat run of pairs, so the step is two and the closing zero ends the search.
    for (const char* p = table; *p; p += 2)
        if (p[0] == letter) return p[1];
    return std::nullopt;
}

// The escape letter of a character, except for the space.
std::optional<char> escapeLetter(char c, const char* table) {
    // The single quote and the question mark are understood after a backslash when read, but are
    // written plain.
    for (const char* p = table; *p; p += 2)
        if (p[1] == c && c != ' ' && !(p[0] == '\'' || p[0] == '?')) return p[0];
    return std::nullopt;
}

// Qt's INI value: optional quotes, C-like escapes, "\x" with as many hexadecimal digits as follow,
// octal digits, a "," outside quotes makes a list and a ";" outside quotes starts a comment.
std::optional<QString> unescapeQSettings(const QByteArray& value) {
    QByteArray raw = trimmedLeft(value);
    // A doubled sign is the escaped form of one leading "@": "@@home" reads as "@home".
    // escapeQSettings() adds the second sign.
    if (raw.startsWith("@@"))
        raw.remove(0, 1);
    else if (raw.startsWith('@'))
        return std::nullopt; // a typed value (@ByteArray, @Variant, ...), not a text
    QString out;
    // Collects plain bytes up to the next escape, so that a character of several UTF-8 bytes is
    // decoded whole and not byte by byte.
    QByteArray literal;
    bool quoted = false;
    bool anyQuotes = false;
    const auto flush = [&]() -> bool {
        const std::optional<QString> text = utf8(literal);
        literal.clear();
        if (text) out += *text;
        return text.has_value();
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '"') {
            quoted = !quoted;
            anyQuotes = true;
        } else if (!quoted && c == ',') {
            return std::nullopt;
        } else if (!quoted && c == ';') {
            break;
        } else if (c != '\\') {
            literal += c;
        } else if (++i < raw.size()) {
            // The bytes before the escape must be added first to keep the order.
            if (!flush()) return std::nullopt;
            const char e = raw.at(i);
            const int base = e == 'x' ? 16 : (e >= '0' && e <= '7') ? 8 : 0;
            if (base == 0) {
                // An unknown escape stands for its own letter: "\q" gives "q".
                out += QChar(uchar(unescaped(e, qsettingsEscapes).value_or(e)));
                continue;
            }
            // The first octal digit is already in `e`, whereas "x" is only a marker, so the
            // hexadecimal sum starts at 0.
            uint code = base == 8 ? uint(e - '0') : 0;
            const auto digit = [&](char d) {
                return base == 16 ? hexValue(d) : (d >= '0' && d <= '7') ? d - '0' : -1;
            };
            // Stops with `i` on the last digit, as the outer loop moves on by itself. "\x41" gives
            // 4 * 16 + 1 = 65, and "\101" gives (1 * 8 + 0) * 8 + 1 = 65, both "A".
            while (i + 1 < raw.size() && digit(raw.at(i + 1)) >= 0)
                code = code * uint(base) + uint(digit(raw.at(++i)));
            // One escape yields one UTF-16 unit, so a character beyond U+FFFF needs two in a row,
            // which is how escapeQSettings() writes it.
            out += QChar(char16_t(code));
        }
    }
    // A quote left open makes the value unreadable. The flush adds the bytes after the last
    // escape, also when a ";" ended the loop.
    if (quoted || !flush()) return std::nullopt;
    // Unquoted trailing spaces are not part of the value.
    if (!anyQuotes) {
        while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\t')))
            out.chop(1);
    }
    return out;
}

// Writes a form that unescapeQSettings() reads back to the same text. The input is walked by
// UTF-16 unit, so the output is pure ASCII.
QByteArray escapeQSettings(const QString& value) {
    const QString text = value.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + value : value;
    QByteArray out;
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar qc : text) {
        const char16_t ch = qc.unicode();
        // Outside quotes the reader would refuse a value at "," and cut it at ";".
        if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
        const bool hexDigit = ch < 0x80 && hexValue(char(ch)) >= 0;
        const std::optional<char> letter =
            ch < 0x80 ? escapeLetter(char(ch), qsettingsEscapes) : std::nullopt;
        if (letter) {
            out += '\\';
            out += *letter;
        } else if (ch == 0 || ch <= 0x1F || ch >= 0x7F || (escapeNextIfDigit && hexDigit)) {
            // Qt 5 without a text codec, as flameshot writes: everything beyond ASCII as "\x", and a
            // hexadecimal digit right after such an escape too, so that it is not read as part of it.
            out += "\\x" + hex(ch);
            // The `continue` keeps the flag up for the next character. "é1" becomes "\xe9\x31";
            // with a plain "1" the reader would take "\xe91" as a single code.
            escapeNextIfDigit = true;
            continue;
        } else {
            out += char(ch);
        }
        escapeNextIfDigit = false;
    }
    // Outer spaces would be trimmed on reading if they were not inside quotes.
    if (needsQuotes || out.startsWith(' ') || out.endsWith(' ')) out = '"' + out + '"';
    return out;
}

// KConfig's and Xfce's values: the dialect's escape letters and, in KConfig, "\xHH"; an unknown
// escape stays as it is. The result must be UTF-8.
std::optional<QString> unescapeSimple(const QByteArray& raw, const char* table, bool hexEscapes) {
    // Unescaping works on bytes and decodes once at the end, because here "\xHH" is a byte and not
    // a character: "\xc3\xa9" together make "é".
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        const char e = raw.at(++i);
        if (const std::optional<char> plain = unescaped(e, table)) {
            out += *plain;
        } else if (hexEscapes && e == 'x' && i + 2 < raw.size() && hexValue(raw.at(i + 1)) >= 0 &&
                   hexValue(raw.at(i + 2)) >= 0) {
            // Takes exactly two digits: "\x1b" gives 1 * 16 + 11 = 27. With fewer, as in "\x4",
            // the text stays as it is.
            out += char(hexValue(raw.at(i + 1)) * 16 + hexValue(raw.at(i + 2)));
            i += 2;
        } else {
            out += '\\';
            out += e;
        }
    }
    return utf8(out);
}

std::optional<QString> unescapeKConfig(const QByteArray& value) {
    // Trimming comes before unescaping, so spaces written as "\s" survive at both ends.
    return unescapeSimple(trimmedRight(trimmedLeft(value)), kconfigEscapes, true);
}

QByteArray escapeKConfig(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        // Only the outermost spaces need an escape, as those inside are not trimmed: " a " becomes
        // "\sa\s". A value of one space is covered here, and the check after the loop then sees an
        // "s" at the end.
        if (i == 0 && c == ' ') {
            out += "\\s";
        } else if (const std::optional<char> letter = escapeLetter(c, kconfigEscapes)) {
            out += '\\';
            out += *letter;
        } else if (uchar(c) < 32) {
            // The reader wants two digits, so 7 is written as "\x07". The cast to uchar above
            // keeps UTF-8 bytes from 0x80 up out of this branch, where a signed char would be
            // negative.
            const QByteArray code = hex(uchar(c));
            out += "\\x" + (code.size() < 2 ? "0" + code : code);
        } else {
            out += c;
        }
    }
    if (!out.isEmpty() && out.endsWith(' ')) {
        out.chop(1);
        out += "\\s";
    }
    return out;
}

std::optional<QString> unescapeXfceRc(const QByteArray& value) {
    QByteArray raw = trimmedLeft(value);
    // Trailing white space goes, unless a backslash protects it.
    qsizetype end = raw.size();
    // From `a\` followed by two spaces one space is dropped and the other, right after the
    // backslash, stays; the value is "a" and one space.
    while (end > 0 && isSpace(raw.at(end - 1)) && !(end >= 2 && raw.at(end - 2) == '\\'))
        --end;
    raw.truncate(end);
    return unescapeSimple(raw, xfceRcEscapes, false);
}

QByteArray escapeXfceRc(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    QByteArray out;
    qsizetype i = 0;
    // Each leading space gets its own backslash, since the reader trims the left end up to the
    // first other character.
    for (; i < bytes.size() && bytes.at(i) == ' '; ++i)
        out += "\\ ";
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (const std::optional<char> letter = escapeLetter(c, xfceRcEscapes)) {
            out += '\\';
            out += *letter;
        } else if (c == ' ' && bytes.mid(i).trimmed().isEmpty()) {
            out += "\\ "; // only white space follows
        } else {
            out += c;
        }
    }
    return out;
}

QString dialectName(ToolConfigFile::Dialect dialect) {
    switch (dialect) {
    case ToolConfigFile::Dialect::qsettings:
        return QStringLiteral("Qt settings");
    case ToolConfigFile::Dialect::kconfig:
        return QStringLiteral("KDE settings");
    case ToolConfigFile::Dialect::xfceRc:
        return QStringLiteral("Xfce settings");
    }
    return {};
}

} // namespace

// Does not throw for a bad file: the state and m_why tell what went wrong, and save() gives that
// reason back instead of writing. The messages name the path that was asked for, even when a link
// led elsewhere.
ToolConfigFile ToolConfigFile::load(const QString& path, Dialect dialect) {
    ToolConfigFile file;
    file.m_dialect = dialect;
    file.m_path = path;
    const QFileInfo info(path);
    // From here on the target is the file to work on, so save() replaces the target and the link
    // stays a link. canonicalFilePath() is empty when the target does not exist.
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        if (target.isEmpty()) {
            file.m_why = QStringLiteral("its settings file %1 is a link to nothing").arg(path);
            return file;
        }
        file.m_path = target;
    }
    struct stat st {};
    if (::stat(PosixFile::encode(file.m_path).constData(), &st) != 0) {
        const int err = errno;
        // A missing file is told apart from one that cannot be examined: only the latter is set to
        // unreadable.
        if (err == ENOENT) {
            file.m_why = QStringLiteral("it has no settings file yet (%1)").arg(path);
        } else {
            file.m_state = State::unreadable;
            file.m_why = CoreError::posix(err, path).sentence();
        }
        return file;
    }
    // Checked before reading, because opening something like a named pipe could wait without end.
    if (!S_ISREG(st.st_mode)) {
        file.m_state = State::damaged;
        file.m_why = QStringLiteral("its settings file %1 is not a regular file").arg(path);
        return file;
    }
    if (st.st_size > largestFile) {
        file.m_state = State::damaged;
        file.m_why = QStringLiteral("its settings file %1 is too large to be a settings file").arg(path);
        return file;
    }
    // Keeps the permission bits without the file type, for save() to hand on with the new
    // contents.
    file.m_mode = st.st_mode & 07777;
    int err = 0;
    const std::optional<QByteArray> bytes = OutsideFile::read(file.m_path, largestFile, &err);
    if (!bytes) {
        file.m_state = State::unreadable;
        file.m_why = CoreError::posix(err, path).sentence();
        return file;
    }
    file.m_state = State::ok;
    // parse() has set m_why to the offending line when it refuses.
    if (!file.parse(*bytes)) file.m_state = State::damaged;
    return file;
}

// Has no path, so the result can be queried and edited, but save() answers that there is no file.
ToolConfigFile ToolConfigFile::fromBytes(const QByteArray& bytes, Dialect dialect) {
    ToolConfigFile file;
    file.m_dialect = dialect;
    file.m_state = file.parse(bytes) ? State::ok : State::damaged;
    return file;
}

// Stops at the first line that does not fit the dialect. A half-understood file is then marked
// damaged by the caller and not written back.
bool ToolConfigFile::parse(const QByteArray& bytes) {
    QList<QByteArray> texts = bytes.split('\n');
    // Splitting "a\nb\n" gives "a", "b" and an empty piece. That piece is removed and remembered
    // as the final newline, so bytes() adds no extra line.
    m_finalNewline = bytes.isEmpty() || bytes.endsWith('\n');
    if (bytes.endsWith('\n') || bytes.isEmpty()) texts.removeLast();
    // The first line decides the ending of lines added later; lines already there keep their own.
    if (!texts.isEmpty() && texts.first().endsWith('\r')) m_newline = "\r\n";

    QByteArray group;
    int number = 0;
    for (const QByteArray& text : texts) {
        ++number;
        Line line;
        line.text = text;
        // `s` serves only for recognition, while line.text keeps the original spacing and carriage
        // return.
        const QByteArray s = trimmedLeft(withoutReturn(text));
        const bool comment = s.startsWith('#') || (m_dialect == Dialect::qsettings && s.startsWith(';'));
        if (s.isEmpty() || comment) {
            // Blank and comment lines are stored without a key, so find() passes over them and
            // bytes() still writes them.
            line.group = group;
            m_lines << line;
            continue;
        }
        const auto refuse = [&] {
            m_why = QStringLiteral("line %1 of %2 is not in the form of %3 files")
                        .arg(number)
                        .arg(m_path, dialectName(m_dialect));
            return false;
        };
        if (s.startsWith('[')) {
            QByteArray header = trimmedRight(s);
            if (!header.endsWith(']')) return refuse();
            if (m_dialect == Dialect::kconfig && header.endsWith("[$i]")) {
                // "[General][$i]" loses its last four characters and leaves "[General]", whose
                // name goes into the locked groups.
                header.chop(4);
                if (header.isEmpty()) {
                    // "[$i]" before any group locks the whole file.
                    if (group.isEmpty()) m_fileLocked = true;
                    // Kept as an ordinary line, not as a header, so the current group goes on.
                    line.group = group;
                    m_lines << line;
                    continue;
                }
                if (!header.endsWith(']')) return refuse();
                m_lockedGroups << header.mid(1, header.size() - 2);
            }
            // Only the outer brackets go, so a nested KDE group "[a][b]" is known as "a][b", and
            // callers must name it that way.
            group = header.mid(1, header.size() - 2);
            line.group = group;
            line.header = true;
            m_lines << line;
            continue;
        }
        const qsizetype eq = s.indexOf('=');
        // Refuses a line without "=" and one that starts with it. Only the first "=" separates:
        // "a=b=c" has the key "a" and the value "b=c".
        if (eq <= 0) return refuse();
        QByteArray key = trimmedRight(s.left(eq));
        if (key.isEmpty()) return refuse();
        if (m_dialect == Dialect::kconfig && key.endsWith(']')) {
            const qsizetype open = key.lastIndexOf('[');
            // Only a bracket with "$" holds flags: "Key[$i]" becomes the locked key "Key" and
            // "Key[$e]" the unlocked one, while a translated "Name[de]" keeps its bracket as part
            // of the key.
            if (open > 0 && key.at(open + 1) == '$') {
                line.keyLocked = key.mid(open).contains('i');
                key = trimmedRight(key.left(open));
            }
        }
        line.group = group;
        line.key = key;
        m_lines << line;
    }
    return true;
}

// Searches from the end, so the last of several equal keys is the one that counts. The index holds
// only until m_lines changes.
int ToolConfigFile::find(const QByteArray& group, const QByteArray& key) const {
    for (qsizetype i = m_lines.size() - 1; i >= 0; --i) {
        const Line& line = m_lines.at(i);
        if (!line.header && !line.key.isEmpty() && line.group == group && line.key == key) return int(i);
    }
    return -1;
}

// Gives the line as it stands in the file, without its carriage return, which is the form
// setLine() takes; a line can thus be put back with its spacing and flags.
std::optional<QByteArray> ToolConfigFile::line(const QByteArray& group, const QByteArray& key) const {
    const int at = find(group, key);
    if (at < 0) return std::nullopt;
    return withoutReturn(m_lines.at(at).text);
}

// Shows duplicates, which find() hides by returning only the last.
int ToolConfigFile::count(const QByteArray& group, const QByteArray& key) const {
    int n = 0;
    for (const Line& line : m_lines)
        if (!line.header && line.group == group && line.key == key) ++n;
    return n;
}

// A lock can cover the file, the group or the single key. The first two hold even when the key is
// not there yet.
bool ToolConfigFile::locked(const QByteArray& group, const QByteArray& key) const {
    if (m_dialect != Dialect::kconfig) return false;
    if (m_fileLocked || m_lockedGroups.contains(group)) return true;
    const int at = find(group, key);
    return at >= 0 && m_lines.at(at).keyLocked;
}

// Gives nothing both for a missing key and for a value that cannot be read as text; line() tells
// the two apart.
std::optional<QString> ToolConfigFile::value(const QByteArray& group, const QByteArray& key) const {
    const std::optional<QByteArray> text = line(group, key);
    if (!text) return std::nullopt;
    return valueOf(*text);
}

// Needs only the text and the dialect, so it can also decode a line that is no longer in the file.
std::optional<QString> ToolConfigFile::valueOf(const QByteArray& line) const {
    const QByteArray s = withoutReturn(line);
    const qsizetype eq = s.indexOf('=');
    if (eq < 0) return std::nullopt;
    return unescape(s.mid(eq + 1), m_dialect);
}

QByteArray ToolConfigFile::lineFor(const QByteArray& key, const QString& value) const {
    return key + '=' + escape(value, m_dialect);
}

// Replaces, removes or adds one entry. `text` is a whole line without its ending, as from line()
// or lineFor(), and must hold `key`, because the stored key is taken from the arguments and not
// parsed from the text.
void ToolConfigFile::setLine(const QByteArray& group, const QByteArray& key,
                             const std::optional<QByteArray>& text) {
    const QByteArray ending = m_newline == "\r\n" ? QByteArray("\r") : QByteArray();
    const auto blank = [&](qsizetype i) { return trimmedLeft(withoutReturn(m_lines.at(i).text)).isEmpty(); };
    const int at = find(group, key);
    if (at >= 0) {
        if (text) {
            // Keeps the carriage return of this very line, which may differ from the rest of the
            // file.
            m_lines[at].text = *text + (m_lines.at(at).text.endsWith('\r') ? QByteArray("\r") : QByteArray());
            return;
        }
        m_lines.removeAt(at);
        // A group left without lines goes too, with the blank line before it, as the programs
        // themselves write no empty groups.
        qsizetype header = at - 1;
        // Walks back to the header the removed line stood under, as a group may appear more than
        // once.
        while (header >= 0 && !m_lines.at(header).header)
            --header;
        if (header < 0 || group.isEmpty()) return;
        qsizetype end = header + 1;
        while (end < m_lines.size() && !m_lines.at(end).header && blank(end))
            ++end;
        // A comment or another key is left in the group, so its header stays.
        if (end < m_lines.size() && !m_lines.at(end).header) return;
        // At the end of the file the blank line before the header goes as well; elsewhere it stays
        // between the groups around it.
        const qsizetype from = end == m_lines.size() && header > 0 && blank(header - 1) ? header - 1 : header;
        // With "[A]", "x=1", a blank, "[B]" and "y=2", removing y leaves "[B]" last. Both it and
        // the blank line before it go, and the file ends at "x=1".
        m_lines.remove(from, end - from);
        return;
    }
    // Removing an entry that is not there changes nothing.
    if (!text) return;
    Line line;
    line.text = *text + ending;
    line.group = group;
    line.key = key;

    if (group.isEmpty()) {
        // The group "" runs from the top to the first header.
        qsizetype end = 0;
        while (end < m_lines.size() && !m_lines.at(end).header)
            ++end;
        // Steps back over blank lines, so that the entry joins the others and the gap before the
        // next header remains.
        qsizetype pos = end;
        while (pos > 0 && blank(pos - 1))
            --pos;
        m_lines.insert(pos, line);
        if (m_lines.size() == 1) m_finalNewline = true;
        return;
    }
    // Takes the last header of that name, in line with find(), so the new entry is not overruled
    // by a later block.
    qsizetype header = -1;
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        if (m_lines.at(i).header && m_lines.at(i).group == group) header = i;
    if (header >= 0) {
        qsizetype end = header + 1;
        while (end < m_lines.size() && !m_lines.at(end).header)
            ++end;
        qsizetype pos = end;
        while (pos > header + 1 && blank(pos - 1))
            --pos;
        m_lines.insert(pos, line);
        // The new line is the last of the file and is ended properly, even if the old last line
        // was not.
        if (pos == m_lines.size() - 1) m_finalNewline = true;
        return;
    }
    // A new group is set off by one blank line, unless the file is empty or already ends with one.
    // That line counts as part of the group before it.
    if (!m_lines.isEmpty() && !blank(m_lines.size() - 1)) {
        Line gap;
        gap.text = ending;
        gap.group = m_lines.last().group;
        m_lines << gap;
    }
    Line head;
    head.text = '[' + group + ']' + ending;
    head.group = group;
    head.header = true;
    m_lines << head << line;
    m_finalNewline = true;
}

// Reverses the split in parse(): without edits the result equals the bytes that were read,
// including a missing final newline.
QByteArray ToolConfigFile::bytes() const {
    QByteArray out;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        out += m_lines.at(i).text;
        if (i + 1 < m_lines.size() || m_finalNewline) out += '\n';
    }
    return out;
}

// Nothing means success; a text is the reason for failure. A state other than ok stops here, so a
// file that could not be read or understood is not overwritten.
std::optional<QString> ToolConfigFile::save() const {
    if (m_state != State::ok) return m_why;
    if (m_path.isEmpty()) return QStringLiteral("the settings have no file");
    if (!PosixFile::replacePrivately(m_path, bytes(), m_mode))
        return QStringLiteral("its settings file %1 could not be written").arg(m_path);
    return std::nullopt;
}

// The caller keeps the returned object through loading, changing and saving, since a QLockFile
// unlocks when destroyed. Null with `held` true means that no lock is used. When the wait runs
// out, the object still comes back but `held` is false, so `held` is what must be tested.
std::unique_ptr<QLockFile> ToolConfigFile::lock(const QString& path, Dialect dialect, bool* held) {
    *held = true;
    // Without its folder there is no file to guard; loading it then says so.
    if (dialect == Dialect::xfceRc || !QFileInfo(QFileInfo(path).path()).isDir()) return nullptr;
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    *held = lock->tryLock(lockWaitMs);
    return lock;
}

QByteArray ToolConfigFile::escape(const QString& value, Dialect dialect) {
    switch (dialect) {
    case Dialect::qsettings:
        return escapeQSettings(value);
    case Dialect::kconfig:
        return escapeKConfig(value);
    case Dialect::xfceRc:
        return escapeXfceRc(value);
    }
    return {};
}

// Nothing means that the value is not plain text in this dialect, such as a list or malformed
// UTF-8, which differs from an empty value.
std::optional<QString> ToolConfigFile::unescape(const QByteArray& raw, Dialect dialect) {
    switch (dialect) {
    case Dialect::qsettings:
        return unescapeQSettings(raw);
    case Dialect::kconfig:
        return unescapeKConfig(raw);
    case Dialect::xfceRc:
        return unescapeXfceRc(raw);
    }
    return std::nullopt;
}
