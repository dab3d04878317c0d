// The OpenSSL (libcrypto) entry points the program uses, forwarding to libcrypto opened at the first
// call (see LazyLibrary.h). Without the library each answers as the call would fail: 0 or nullptr.
// Compiled with hidden visibility: these definitions never take the place of the library's own.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/LazyLibrary.h"

namespace {

LazyLibrary& crypto() {
    static LazyLibrary library("libcrypto.so.3");
    return library;
}

} // namespace

#define VANTREL_CRYPTO(...) VANTREL_LAZY_FORWARD(crypto(), __VA_ARGS__)
#define VANTREL_CRYPTO_VOID(...) VANTREL_LAZY_FORWARD_VOID(crypto(), __VA_ARGS__)

VANTREL_CRYPTO(const EVP_MD*, EVP_sha256, nullptr, (), ())
VANTREL_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (), ())
VANTREL_CRYPTO(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
               (context, type, engine))
VANTREL_CRYPTO(int, EVP_DigestUpdate, 0, (EVP_MD_CTX * context, const void* data, size_t count),
               (context, data, count))
VANTREL_CRYPTO(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX * context, unsigned char* digest, unsigned int* size),
               (context, digest, size))
VANTREL_CRYPTO(int, EVP_Digest, 0,
               (const void* data, size_t count, unsigned char* digest, unsigned int* size, const EVP_MD* type,
                ENGINE* engine),
               (data, count, digest, size, type, engine))
VANTREL_CRYPTO(unsigned char*, HMAC, nullptr,
               (const EVP_MD* type, const void* key, int keyLength, const unsigned char* data, size_t count,
                unsigned char* digest, unsigned int* size),
               (type, key, keyLength, data, count, digest, size))

VANTREL_CRYPTO_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))

// Release signatures (Ed25519).
VANTREL_CRYPTO(EVP_PKEY*, EVP_PKEY_new_raw_public_key, nullptr,
               (int type, ENGINE* engine, const unsigned char* key, size_t keyLength), (type, engine, key, keyLength))
VANTREL_CRYPTO(int, EVP_DigestVerifyInit, 0,
               (EVP_MD_CTX * context, EVP_PKEY_CTX** keyContext, const EVP_MD* type, ENGINE* engine, EVP_PKEY* key),
               (context, keyContext, type, engine, key))
VANTREL_CRYPTO(int, EVP_DigestVerify, 0,
               (EVP_MD_CTX * context, const unsigned char* signature, size_t signatureLength, const unsigned char* data,
                size_t count),
               (context, signature, signatureLength, data, count))

VANTREL_CRYPTO_VOID(EVP_PKEY_free, (EVP_PKEY * key), (key))
