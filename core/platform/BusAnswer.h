#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <optional>

// What a service on the D-Bus answered (a method's reply or a signal), read only once its types are
// the ones the reader expects. Qt hands a container it cannot name as a QDBusArgument, and reading
// one as another type ends the process inside libdbus; a basic value of another type is silently
// converted into something the service never said. Every reader asks here first: an answer of
// other types is refused, with a sentence saying what came instead.
//
//   const QDBusMessage reply = watcher->reply();
//   if (const std::optional<QString> why = BusAnswer::refusal(reply, QStringLiteral("o")))
//       return fail(*why);
//   const QDBusObjectPath handle = reply.arguments().constFirst().value<QDBusObjectPath>();
namespace BusAnswer {

// The D-Bus type of one value as Qt hands it over: "s", "as", "v", "a{sv}"...; empty for a value
// that has no D-Bus type.
QString signatureOf(const QVariant& value);

// Why `message` is not an answer of the D-Bus types `expected` (its whole signature; "" for an
// answer without arguments): the error a service answered with, that no answer came, or the types
// that came instead. Nothing when its arguments are exactly of those types and may be read.
std::optional<QString> refusal(const QDBusMessage& message, const QString& expected);

// The value inside a variant (a "v" argument, or a value of a dictionary of variants, with the
// variants a service wrapped around it taken off) when it is of the D-Bus type `expected`; nothing
// when it is of another type.
std::optional<QVariant> inside(const QVariant& variant, const QString& expected);

// The sentence for a value inside a variant that is not of the type `expected`.
QString wrongValue(const QVariant& variant, const QString& expected);

// Whether `reply` is an answer of the D-Bus types `expected` that may be read. When it is not, and
// is not an error either (a service's own refusal, which its caller reads as such), the system log
// notes why, as the answer `what`.
bool readable(const QDBusMessage& reply, const QString& expected, const QString& what);

// The value inside a reply of one variant (a property read with Get, a portal's setting) when it is
// of the D-Bus type `expected`; nothing otherwise, noted as readable() notes.
std::optional<QVariant> valueOf(const QDBusMessage& reply, const QString& expected, const QString& what);

// Notes in the system log that the answer `what` (who answered what, e.g. "logind's
// GetSessionByPID") was not read, and why.
void note(const QString& what, const QString& why);

} // namespace BusAnswer
