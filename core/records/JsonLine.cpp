/*
 * Builds JSON text at the end of the caller's buffer; braces, brackets and the commas between
 * array elements are the caller's, and nothing here tracks nesting.
 */
#include "records/JsonLine.h"

#include <charconv>
#include <cmath>

namespace JsonLine {

void appendString(QByteArray& out, QStringView text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.reserve(out.size() + utf8.size() + 2);
    out.append('"');
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they reach the last
    // branch unchanged; `u` is unsigned because a negative char would pass for a control
    // character.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
                out.append(escape, sizeof escape);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendKey(QByteArray& out, const char* key) {
    // Only the last byte is looked at: a string value ending in a brace still ends with its quote.
    if (!out.endsWith('{')) out.append(',');
    out.append('"').append(key).append("\":");
}

bool appendNumber(QByteArray& out, double value) {
    if (!std::isfinite(value)) return false;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr - buffer);
    return true;
}

void appendInteger(QByteArray& out, qint64 value) { out.append(QByteArray::number(value)); }

void appendBool(QByteArray& out, bool value) { out.append(value ? "true" : "false"); }

} // namespace JsonLine
