/*
 * Makes a fresh key pair on construction and gives out its public half and its signatures as text,
 * while the private half stays in memory. Two instances hold different keys, so one can play the
 * wrong signer.
 */
#pragma once

// An Ed25519 key pair made for one test, with signatures in the feed's base64 form.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <openssl/evp.h>

#include <memory>

class TestKey {
public:
    TestKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

    QString publicKey() const {
        unsigned char raw[32];
        // Goes in as the buffer's capacity and comes back as the length written, 32 for Ed25519.
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key.get(), raw, &size);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), int(size)).toBase64());
    }

    QString sign(const QByteArray& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing; it signs the whole message in
        // one call.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        unsigned char signature[64];
        size_t size = sizeof signature;
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(signature), int(size)).toBase64());
    }

    QString signFile(const QString& path) const {
        QFile file(path);
        // An unreadable file gives an empty signature, not an error.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return sign(file.readAll());
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};
