#include "records/JsonFields.h"

namespace JsonFields {

std::optional<bool> boolean(const QJsonValue& value) {
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    // toInteger gives its fallback for a number without an exact 64-bit value; asking with two
    // different fallbacks tells a refusal from a stored value that equals the fallback.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b) return std::nullopt;
    return a;
}

std::optional<QString> string(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

} // namespace JsonFields
