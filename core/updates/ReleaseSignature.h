#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Ed25519 signatures of release archives (OpenSSL EVP). The public key is 32 raw bytes written in
// base64, as the build carries it; a signature is 64 raw bytes written in base64, as the feed
// carries it. Nothing of an archive is used before its signature has been checked here.
namespace ReleaseSignature {

// The 32 bytes of a base64 public key; nothing when the text is not one (a placeholder, for
// example).
std::optional<QByteArray> publicKey(const QString& base64);

enum class Result {
    valid,
    missing,    // no signature was given
    malformed,  // the signature text is not 64 bytes of base64
    noKey,      // the public key is not a key
    mismatch,   // the signature does not belong to the file and the key
    unreadable, // the file could not be read
};

// Checks the signature of the whole file at `path`.
Result verifyFile(const QString& path, const QString& signatureBase64, const QString& publicKeyBase64);
// Checks the signature of `bytes`.
Result verify(const QByteArray& bytes, const QString& signatureBase64, const QString& publicKeyBase64);

// The sentence shown for a result other than valid.
QString sentence(Result result);

} // namespace ReleaseSignature
