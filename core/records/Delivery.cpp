/*
 * Turns the outcome of one delivery into a compact JSON object and back. Writing appends to a
 * buffer the caller owns and leaves what it already holds; reading checks member by member and
 * gives nothing as soon as one does not fit.
 */
#include "records/Delivery.h"

#include "records/JsonFields.h"
#include "records/JsonLine.h"

#include <QJsonObject>

// In the initialisers the names in parentheses mean the parameters, so each text is moved into its
// member.
Delivery::Delivery(DestinationKind kind, bool ok, std::optional<QString> detail, std::optional<QString> error,
                   std::optional<QString> code)
    : kind(kind), ok(ok), detail(std::move(detail)), error(std::move(error)), code(std::move(code)) {}

void Delivery::appendJson(QByteArray& out) const {
    out.append('{');
    JsonLine::appendKey(out, "kind");
    JsonLine::appendString(out, rawValue(kind));
    JsonLine::appendKey(out, "ok");
    JsonLine::appendBool(out, ok);
    // Pointers spare copying the texts; the order here is the order written.
    const std::pair<const char*, const std::optional<QString>*> texts[] = {
        {"detail", &detail}, {"error", &error}, {"code", &code}};
    for (const auto& [key, value] : texts) {
        // Tests presence, not content: an empty but present text is still written, as in
        // "detail":"".
        if (!*value) continue;
        JsonLine::appendKey(out, key);
        JsonLine::appendString(out, **value);
    }
    out.append('}');
}

QByteArray Delivery::toJson() const {
    QByteArray out;
    appendJson(out);
    return out;
}

namespace {
// An optional text member: missing or null is absent; a string is taken; anything else fails.
bool optionalText(const QJsonObject& object, const QString& key, std::optional<QString>& into) {
    const QJsonValue value = object.value(key);
    if (JsonFields::isMissing(value)) return true;
    into = JsonFields::string(value);
    return into.has_value();
}
} // namespace

std::optional<Delivery> Delivery::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> raw = JsonFields::string(object, QStringLiteral("kind"));
    if (!raw) return std::nullopt;
    const std::optional<DestinationKind> kind = fromRaw<DestinationKind>(*raw);
    const std::optional<bool> ok = JsonFields::boolean(object, QStringLiteral("ok"));
    // This asks whether "ok" was a Boolean, not whether it was true: "ok":false passes.
    if (!kind || !ok) return std::nullopt;
    Delivery delivery(*kind, *ok);
    // A failure midway discards the partly filled local object.
    if (!optionalText(object, QStringLiteral("detail"), delivery.detail) ||
        !optionalText(object, QStringLiteral("error"), delivery.error) ||
        !optionalText(object, QStringLiteral("code"), delivery.code))
        return std::nullopt;
    return delivery;
}
