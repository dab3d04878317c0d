/*
 * Turns a log entry into one line of JSON and back, and answers what its list of deliveries says
 * about where the shot has gone. An entry starts either from a Shot and its routing facts or from
 * a decoded line; decoding checks the raw bytes, parses them and hands the object to the second
 * fromJson, which returns a complete entry or nothing. Writing and reading must agree on member
 * names and on which members may be absent. The delivery queries keep no state of their own and
 * work from the list in the order the deliveries were made.
 */
#include "records/ShotEntry.h"

#include "records/IsoDate.h"
#include "records/JsonFields.h"
#include "records/JsonLine.h"
#include "records/Paths.h"
#include "records/Shot.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {
// A pixel count truncated toward zero; a shot's size is always finite and not negative.
qint64 wholePixels(double value) {
    // Converting a NaN or an infinity to an integer is undefined in C++, so those become 0; 1919.9
    // becomes 1919.
    return std::isfinite(value) ? qint64(value) : 0;
}
} // namespace

// Inside the parentheses each name means the parameter, not the field, so std::move empties the
// argument. recentName is taken unchecked here; recentURL() checks it before building a path.
ShotEntry::ShotEntry(const Shot& shot, const QDateTime& routedAt, std::optional<QString> recentName,
                     QList<Delivery> deliveries, bool dismissed, std::optional<QDateTime> deletedAt,
                     std::optional<bool> isPrivate, std::optional<bool> caughtWhileOff,
                     std::optional<bool> textCopied, std::optional<bool> markedUp)
    : id(shot.id), capturedAt(shot.capturedAt), routedAt(routedAt),
      pixelWidth(wholePixels(shot.pixelSize.width())), pixelHeight(wholePixels(shot.pixelSize.height())),
      bytes(shot.bytes), recentName(std::move(recentName)), deliveries(std::move(deliveries)),
      dismissed(dismissed), deletedAt(std::move(deletedAt)), isPrivate(isPrivate),
      caughtWhileOff(caughtWhileOff), isMovie(shot.isMovie ? std::optional<bool>(true) : std::nullopt),
      duration(shot.duration), textCopied(textCopied), markedUp(markedUp) {}

// One success is enough, even when a later delivery to the same kind failed. failedKinds() looks
// at the latest attempt instead, so one kind can satisfy both.
bool ShotEntry::reached(DestinationKind kind) const {
    return std::any_of(deliveries.cbegin(), deliveries.cend(),
                       [kind](const Delivery& d) { return d.kind == kind && d.ok; });
}

// Each kind is judged by its last delivery. With A failed, B failed, then A delivered, order is
// [A, B] and latest holds A true and B false, so the result is [B].
QList<DestinationKind> ShotEntry::failedKinds() const {
    QList<DestinationKind> order;
    QHash<DestinationKind, bool> latest;
    for (const Delivery& d : deliveries) {
        // This test has to come before the insert below, which would make every kind look already
        // seen.
        if (!latest.contains(d.kind)) order.append(d.kind);
        latest.insert(d.kind, d.ok);
    }
    QList<DestinationKind> failed;
    // Walks the separate list because a QHash has no dependable iteration order.
    for (const DestinationKind kind : order)
        if (!latest.value(kind)) failed.append(kind);
    return failed;
}

// An empty list gives true. A lone clipboard success gives false, but the same success beside a
// failed delivery elsewhere gives true, since otherTried is then set.
bool ShotEntry::reachedNoDestination() const {
    bool received = false, otherTried = false;
    for (const Delivery& d : deliveries) {
        if (d.kind != DestinationKind::clipboard) {
            if (d.ok) return false;
            otherTried = true;
        }
        // Only a clipboard delivery can set this to true: a success of another kind has already
        // returned above.
        received = received || d.ok;
    }
    return !received || otherTried;
}

// Goes through a temporary Shot so that entries and cards share one formatting rule; only the
// three values set here differ from a default Shot.
QString ShotEntry::caption() const {
    // The card's caption rule, applied to the entry's own values.
    Shot facts;
    facts.pixelSize = QSizeF(double(pixelWidth), double(pixelHeight));
    facts.bytes = bytes;
    facts.duration = duration;
    return facts.caption();
}

// A slash would turn the name into a path and a NUL would end it early in a system call. Dots
// within a longer name are fine: "..a.png" passes, "a/b.png" does not.
bool ShotEntry::isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

std::optional<QString> ShotEntry::recentURL() const {
    // Checked here as well as in fromJson, because the field is public and can be set without
    // passing through decoding.
    if (!recentName || !isPlainFileName(*recentName)) return std::nullopt;
    return Paths::recent() + QLatin1Char('/') + *recentName;
}

std::optional<QByteArray> ShotEntry::toJson() const {
    QByteArray out;
    // Only a starting capacity; a longer entry makes the array grow.
    out.reserve(320);
    out.append('{');
    JsonLine::appendKey(out, "id");
    JsonLine::appendString(out, id);
    JsonLine::appendKey(out, "capturedAt");
    JsonLine::appendString(out, IsoDate::format(capturedAt));
    JsonLine::appendKey(out, "routedAt");
    JsonLine::appendString(out, IsoDate::format(routedAt));
    JsonLine::appendKey(out, "pixelWidth");
    JsonLine::appendInteger(out, pixelWidth);
    JsonLine::appendKey(out, "pixelHeight");
    JsonLine::appendInteger(out, pixelHeight);
    JsonLine::appendKey(out, "bytes");
    JsonLine::appendInteger(out, bytes);
    // An absent optional is left out rather than written as null; decoding treats both as absent.
    if (recentName) {
        JsonLine::appendKey(out, "recentName");
        JsonLine::appendString(out, *recentName);
    }
    JsonLine::appendKey(out, "deliveries");
    out.append('[');
    for (qsizetype i = 0; i < deliveries.size(); ++i) {
        // The comma goes before each delivery but the first, so an empty list is written as [],
        // which fromJson accepts.
        if (i > 0) out.append(',');
        deliveries[i].appendJson(out);
    }
    out.append(']');
    JsonLine::appendKey(out, "dismissed");
    JsonLine::appendBool(out, dismissed);
    if (deletedAt) {
        JsonLine::appendKey(out, "deletedAt");
        JsonLine::appendString(out, IsoDate::format(*deletedAt));
    }
    // Tests presence, not truth: a flag holding false is written as false and comes back as
    // present.
    const auto flag = [&out](const char* key, const std::optional<bool>& value) {
        if (!value) return;
        JsonLine::appendKey(out, key);
        JsonLine::appendBool(out, *value);
    };
    flag("isPrivate", isPrivate);
    flag("caughtWhileOff", caughtWhileOff);
    flag("isMovie", isMovie);
    if (duration) {
        JsonLine::appendKey(out, "duration");
        // The half-built line is discarded here, so a caller gets a whole object or nothing.
        if (!JsonLine::appendNumber(out, *duration)) return std::nullopt;
    }
    flag("textCopied", textCopied);
    flag("markedUp", markedUp);
    out.append('}');
    return out;
}

namespace {

// Gives nothing both for a value that is not a string and for text that is not a date, so a caller
// need not tell them apart.
std::optional<QDateTime> date(const QJsonValue& value) {
    const std::optional<QString> text = JsonFields::string(value);
    if (!text) return std::nullopt;
    return IsoDate::parse(*text);
}

// An optional member: missing or null leaves it absent; a value of the right type is taken;
// anything else makes the entry undecodable (false).
template <class T, class Read>
bool optionalMember(const QJsonObject& object, const QString& key, std::optional<T>& into, Read read) {
    const QJsonValue value = object.value(key);
    if (JsonFields::isMissing(value)) return true;
    // Absence has already returned true, so an empty result here means the value could not be
    // read.
    into = read(value);
    return into.has_value();
}

// Qt reports every JSON number as a double, so 12 and 12.5 are both accepted.
std::optional<double> number(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

} // namespace

std::optional<ShotEntry> ShotEntry::fromJson(const QJsonObject& o) {
    ShotEntry e;
    const std::optional<QString> id = JsonFields::string(o, QStringLiteral("id"));
    const std::optional<QDateTime> capturedAt = date(o.value(QStringLiteral("capturedAt")));
    const std::optional<QDateTime> routedAt = date(o.value(QStringLiteral("routedAt")));
    const std::optional<qint64> width = JsonFields::integer(o, QStringLiteral("pixelWidth"));
    const std::optional<qint64> height = JsonFields::integer(o, QStringLiteral("pixelHeight"));
    const std::optional<qint64> bytes = JsonFields::integer(o, QStringLiteral("bytes"));
    const std::optional<bool> dismissed = JsonFields::boolean(o, QStringLiteral("dismissed"));
    const QJsonValue deliveries = o.value(QStringLiteral("deliveries"));
    // Tests whether each optional holds a value, not the value itself: a width of 0 or a dismissed
    // of false passes, a missing member does not.
    if (!id || !capturedAt || !routedAt || !width || !height || !bytes || !dismissed || !deliveries.isArray())
        return std::nullopt;
    e.id = *id;
    e.capturedAt = *capturedAt;
    e.routedAt = *routedAt;
    e.pixelWidth = *width;
    e.pixelHeight = *height;
    e.bytes = *bytes;
    e.dismissed = *dismissed;
    const QJsonArray list = deliveries.toArray();
    e.deliveries.reserve(list.size());
    for (const QJsonValue& item : list) {
        std::optional<Delivery> d = Delivery::fromJson(item);
        // One undecodable delivery rejects the whole entry instead of shortening its history. The
        // log's rewrite then copies such a line through unchanged.
        if (!d) return std::nullopt;
        e.deliveries.append(std::move(*d));
    }
    const auto boolean = [](const QJsonValue& v) { return JsonFields::boolean(v); };
    const auto text = [](const QJsonValue& v) { return JsonFields::string(v); };
    if (!optionalMember(o, QStringLiteral("recentName"), e.recentName, text) ||
        !optionalMember(o, QStringLiteral("deletedAt"), e.deletedAt, date) ||
        !optionalMember(o, QStringLiteral("isPrivate"), e.isPrivate, boolean) ||
        !optionalMember(o, QStringLiteral("caughtWhileOff"), e.caughtWhileOff, boolean) ||
        !optionalMember(o, QStringLiteral("isMovie"), e.isMovie, boolean) ||
        !optionalMember(o, QStringLiteral("duration"), e.duration, number) ||
        !optionalMember(o, QStringLiteral("textCopied"), e.textCopied, boolean) ||
        !optionalMember(o, QStringLiteral("markedUp"), e.markedUp, boolean))
        return std::nullopt;
    // The name comes from a file: anything but one plain name could point outside "Recent".
    if (e.recentName && !isPlainFileName(*e.recentName)) e.recentName.reset();
    return e;
}

std::optional<ShotEntry> ShotEntry::fromJson(QByteArrayView line) {
    if (!line.isValidUtf8()) return std::nullopt;
    QJsonParseError error{};
    // fromRawData wraps the caller's bytes without copying them, so they must stay alive and
    // unchanged during the parse.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}
