#include "records/Keychain.h"

#include "platform/SecretStore.h"
#include "records/Branding.h"
#include "records/FlightRecorder.h"

#include <QStringDecoder>

namespace Keychain {

namespace {

void recordFailure(const QString& account, SecretStore::Status status) {
    FlightRecorder::shared().record(QStringLiteral("keychain-write-failed"),
                                    {{"account", account}, {"status", QString::number(int(status))}});
}

} // namespace

std::optional<QString> read(const QString& account) {
    const std::optional<QByteArray> data = SecretStore::current()->find(Branding::bundleIdentifier, account);
    if (!data) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*data);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool write(const QString& account, const QString& value) {
    if (value.isEmpty()) {
        remove(account);
        return true;
    }
    const std::shared_ptr<SecretStore> store = SecretStore::current();
    const QByteArray data = value.toUtf8();
    SecretStore::Status status = store->update(Branding::bundleIdentifier, account, data);
    if (status == SecretStore::ok) return true;
    if (status == SecretStore::notFound) {
        status = store->add(Branding::bundleIdentifier, account, data);
        if (status == SecretStore::ok) return true;
    }
    recordFailure(account, status);
    return false;
}

void remove(const QString& account) {
    SecretStore::current()->remove(Branding::bundleIdentifier, account);
}

} // namespace Keychain
