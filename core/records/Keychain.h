#pragma once

#include <QString>

#include <optional>

// Secrets the user types in, kept in the user's keyring (SecretStore), never in a file: items of
// the service Branding::bundleIdentifier, one per account. Stateless; any thread.
namespace Keychain {

// The account of the Link bucket's secret access key, the only one the system uses.
inline const QString linkSecret = QStringLiteral("link-secret-access-key");

// The stored text; nothing when there is no item, the keyring cannot be read, or the data is not
// UTF-8.
std::optional<QString> read(const QString& account);

// Stores the value (an empty value removes the item). True when the keyring holds the value
// afterwards; false, after recording "keychain-write-failed", when it refused. The value is never
// recorded.
bool write(const QString& account, const QString& value);

// Removes the item; silent when there is none or the keyring cannot be reached.
void remove(const QString& account);

} // namespace Keychain
