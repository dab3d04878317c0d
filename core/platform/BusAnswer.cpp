/*
 * Settles whether an answer may be read by comparing D-Bus signatures as text, before a value is
 * taken out. refusal() judges a whole message and inside() a single value, and neither logs.
 * readable() and valueOf() build on them and pass the reason for a refusal to note(), which writes
 * it to the system log.
 */
#include "platform/BusAnswer.h"

#include "platform/SystemLog.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>

namespace BusAnswer {
namespace {

QVariant unwrapped(const QVariant& variant) {
    QVariant value = variant;
    // Variants can be nested: a string inside two variants takes two turns and comes out as the
    // string.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

QString quoted(const QString& signature) {
    return QLatin1Char('"') + signature + QLatin1Char('"');
}

} // namespace

QString signatureOf(const QVariant& value) {
    // Qt gives a container it cannot name the same metatype whatever it holds, so only the
    // argument itself can tell its signature.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    if (!value.isValid()) return {};
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
}

std::optional<QString> refusal(const QDBusMessage& message, const QString& expected) {
    switch (message.type()) {
    case QDBusMessage::ReplyMessage:
    case QDBusMessage::SignalMessage:
        break;
    case QDBusMessage::ErrorMessage:
        return QStringLiteral("it answered with the error %1 (%2)").arg(message.errorName(), message.errorMessage());
    default:
        return QStringLiteral("no answer came");
    }
    const QString got = message.signature();
    if (got == expected) return std::nullopt;
    if (expected.isEmpty()) return QStringLiteral("it answered with values of the types %1 where none belong").arg(quoted(got));
    if (got.isEmpty()) return QStringLiteral("it answered without the values of the types %1").arg(quoted(expected));
    return QStringLiteral("it answered with values of the types %1 where %2 belong").arg(quoted(got), quoted(expected));
}

std::optional<QVariant> inside(const QVariant& variant, const QString& expected) {
    // Unwrapping would take off the very variant that "v" asks for, so that type is compared as it
    // came.
    const QVariant value = expected == QLatin1String("v") ? variant : unwrapped(variant);
    if (signatureOf(value) != expected) return std::nullopt;
    return value;
}

QString wrongValue(const QVariant& variant, const QString& expected) {
    const QString got = signatureOf(unwrapped(variant));
    if (got.isEmpty()) return QStringLiteral("it left out the value of the type %1").arg(quoted(expected));
    return QStringLiteral("it answered with a value of the type %1 where %2 belongs").arg(quoted(got), quoted(expected));
}

bool readable(const QDBusMessage& reply, const QString& expected, const QString& what) {
    const std::optional<QString> why = refusal(reply, expected);
    // An error reply still makes this return false; it only goes unlogged here.
    if (why && reply.type() != QDBusMessage::ErrorMessage) note(what, *why);
    return !why;
}

std::optional<QVariant> valueOf(const QDBusMessage& reply, const QString& expected, const QString& what) {
    if (!readable(reply, QStringLiteral("v"), what)) return std::nullopt;
    // The signature "v" just checked means exactly one argument, so constFirst() has one to
    // return.
    const QVariant variant = reply.arguments().constFirst();
    const std::optional<QVariant> value = inside(variant, expected);
    if (!value) note(what, wrongValue(variant, expected));
    return value;
}

void note(const QString& what, const QString& why) {
    SystemLog::write(SystemLog::Level::notice, QStringLiteral("Vantrel did not read %1: %2.").arg(what, why));
}

} // namespace BusAnswer
