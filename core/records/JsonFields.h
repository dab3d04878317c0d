#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Typed reading of single JSON values for the lenient decoders: each gives nothing when the value
// is missing, null or of another type, so that a caller can keep its default for that key alone.
namespace JsonFields {

// A JSON Boolean; numbers and strings are not Booleans.
std::optional<bool> boolean(const QJsonValue& value);
// A JSON number with an exact 64-bit integer value: 6 and 6.0 are 6; 6.5, "6", true and numbers
// outside the signed 64-bit range (2^63 and beyond) give nothing.
std::optional<qint64> integer(const QJsonValue& value);
// A JSON string (an empty one included).
std::optional<QString> string(const QJsonValue& value);

inline std::optional<bool> boolean(const QJsonObject& object, const QString& key) {
    return boolean(object.value(key));
}
inline std::optional<qint64> integer(const QJsonObject& object, const QString& key) {
    return integer(object.value(key));
}
inline std::optional<QString> string(const QJsonObject& object, const QString& key) {
    return string(object.value(key));
}

// True when the key is absent or null: the value's default applies.
inline bool isMissing(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

} // namespace JsonFields
