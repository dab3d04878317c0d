/*
 * Checks Ed25519 signatures over a byte array or a file and words the outcome for people. verify
 * and verifyFile both hand their bytes to check, which decodes the key, then the signature, and
 * only then calls OpenSSL; the first step that fails decides the Result. No state is kept between
 * calls.
 */
#include "updates/ReleaseSignature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace ReleaseSignature {

namespace {

constexpr int keyBytes = 32;
constexpr int signatureBytes = 64;

// Surrounding white space is allowed, but a stray character inside the text stops the decoding
// instead of being skipped. The size is compared after decoding: a 32-byte key is 44 characters of
// padded base64, a 64-byte signature 88.
std::optional<QByteArray> decoded(const QString& base64, qsizetype size) {
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.size() != size) return std::nullopt;
    return result.decoded;
}

Result check(const unsigned char* data, size_t size, const QString& signatureBase64,
             const QString& publicKeyBase64) {
    const std::optional<QByteArray> key = publicKey(publicKeyBase64);
    if (!key) return Result::noKey;
    // Blank text is told apart from damaged text: "" is missing, while "abc" goes on and ends as
    // malformed for its size.
    if (signatureBase64.trimmed().isEmpty()) return Result::missing;
    const std::optional<QByteArray> signature = decoded(signatureBase64, signatureBytes);
    if (!signature) return Result::malformed;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->constData()),
                                    size_t(key->size())),
        &EVP_PKEY_free);
    if (!pkey) return Result::noKey;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named, and the message must be passed whole in
    // one call. A failed set-up is reported as noKey, before any signature is judged.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return Result::noKey;
    const int ok =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                         size_t(signature->size()), data, size);
    // Only 1 means a match; 0 and the negative error values both become mismatch, so an OpenSSL
    // error cannot pass as valid.
    return ok == 1 ? Result::valid : Result::mismatch;
}

} // namespace

std::optional<QByteArray> publicKey(const QString& base64) {
    return decoded(base64, keyBytes);
}

Result verify(const QByteArray& bytes, const QString& signatureBase64, const QString& publicKeyBase64) {
    // Gives check a real address to pass on, with size 0, when there are no bytes.
    static const unsigned char empty = 0;
    const auto* data = bytes.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(bytes.constData());
    return check(data, size_t(bytes.size()), signatureBase64, publicKeyBase64);
}

Result verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64) {
    // Tested before the file is opened, so a copy without a key says so even when the archive
    // cannot be read.
    if (!publicKey(publicKeyBase64)) return Result::noKey;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Result::unreadable;
    // Ed25519 signs the message as a whole; the archive is mapped rather than read into memory.
    const qint64 size = file.size();
    // A mapping of zero bytes fails, so an empty file is checked as an empty message.
    if (size == 0) return verify({}, signatureBase64, publicKeyBase64);
    uchar* mapped = file.map(0, size);
    if (!mapped) {
        // Without a mapping the file is read whole. A count other than the size taken above is
        // unreadable, so a short read is not judged as if it were the archive.
        const QByteArray bytes = file.readAll();
        if (bytes.size() != size) return Result::unreadable;
        return verify(bytes, signatureBase64, publicKeyBase64);
    }
    const Result result = check(mapped, size_t(size), signatureBase64, publicKeyBase64);
    // The mapping must last until check has returned; the Result holds no pointer into it.
    file.unmap(mapped);
    return result;
}

QString sentence(Result result) {
    switch (result) {
    case Result::valid:
        return {};
    case Result::missing:
        return QStringLiteral("The update is not signed, so it was not installed.");
    case Result::malformed:
        return QStringLiteral("The update's signature is damaged, so the update was not installed.");
    case Result::noKey:
        return QStringLiteral("This copy has no key to check updates with, so it cannot install them.");
    case Result::mismatch:
        return QStringLiteral("The update's signature does not match, so the update was not installed.");
    case Result::unreadable:
        return QStringLiteral("The downloaded update could not be read.");
    }
    return {};
}

} // namespace ReleaseSignature
