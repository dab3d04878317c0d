#pragma once

#include <QByteArray>
#include <QStringView>

// The compact JSON form of the Shot Log's records, written by hand so that members keep the order
// the records give them: no blanks, UTF-8 text as it is, and "/" written as "\/".
namespace JsonLine {

// Appends `text` as a quoted JSON string.
void appendString(QByteArray& out, QStringView text);

// Appends `"key":` (the key is plain ASCII and needs no escaping), preceded by a comma unless it
// follows the object's opening brace.
void appendKey(QByteArray& out, const char* key);

// Appends the shortest decimal form that reads back as the same double. False (and nothing
// appended) for a value that is not finite, which JSON cannot hold.
bool appendNumber(QByteArray& out, double value);

void appendInteger(QByteArray& out, qint64 value);
void appendBool(QByteArray& out, bool value);

} // namespace JsonLine
