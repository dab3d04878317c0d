// Ed25519 checks of release archives: a good signature, every kind of bad one, and keys that are
// not keys (the build's placeholder).
#include "updates/ReleaseSignature.h"

#include "TestEnv.h"
#include "TestKey.h"

namespace {

using Result = ReleaseSignature::Result;

TEST(ReleaseSignature, AcceptsTheSignatureOfTheKeysOwner) {
    TestKey key;
    // 100,003 bytes, with an ending that differs from the rest.
    const QByteArray archive = QByteArray(100000, 'a') + "end";
    EXPECT_EQ(ReleaseSignature::verify(archive, key.sign(archive), key.publicKey()), Result::valid);
}

TEST(ReleaseSignature, RefusesEveryOtherSignature) {
    TestKey key;
    TestKey other;
    const QByteArray archive("the archive");
    QByteArray tampered = archive;
    // Changes "the archive" to "The archive": same length, one letter different.
    tampered[0] = 'T';
    QByteArray flipped = QByteArray::fromBase64(key.sign(archive).toLatin1());
    // One bit of the decoded signature is flipped. It is encoded again below and still holds 64
    // bytes, so the result is a mismatch and not a malformed signature.
    flipped[10] = char(flipped[10] ^ 1);

    EXPECT_EQ(ReleaseSignature::verify(tampered, key.sign(archive), key.publicKey()), Result::mismatch);
    EXPECT_EQ(ReleaseSignature::verify(archive, other.sign(archive), key.publicKey()), Result::mismatch);
    EXPECT_EQ(ReleaseSignature::verify(archive, QString::fromLatin1(flipped.toBase64()), key.publicKey()),
              Result::mismatch);
    EXPECT_EQ(ReleaseSignature::verify(archive, "", key.publicKey()), Result::missing);
    EXPECT_EQ(ReleaseSignature::verify(archive, "not base64 !!", key.publicKey()), Result::malformed);
    // Valid base64, but it decodes to 63 bytes, one short of an Ed25519 signature.
    EXPECT_EQ(ReleaseSignature::verify(archive, QString::fromLatin1(QByteArray(63, 'x').toBase64()),
                                       key.publicKey()),
              Result::malformed);
}

TEST(ReleaseSignature, APlaceholderOrShortKeyIsNoKey) {
    TestKey key;
    const QByteArray archive("the archive");
    // The last of these is proper base64 of 31 bytes, one short of an Ed25519 public key.
    for (const QString& bad : {QStringLiteral("PLACEHOLDER-set-VANTREL_UPDATE_PUBLIC_KEY"), QString(),
                               QString::fromLatin1(QByteArray(31, 'k').toBase64())}) {
        EXPECT_FALSE(ReleaseSignature::publicKey(bad));
        // The signature itself is good, so noKey shows that an unusable key is reported as such
        // and not as a mismatch.
        EXPECT_EQ(ReleaseSignature::verify(archive, key.sign(archive), bad), Result::noKey);
    }
    EXPECT_TRUE(ReleaseSignature::publicKey(key.publicKey()));
}

// Gives the file test a scratch folder. It needs its own name because GoogleTest refuses TEST and
// TEST_F in one suite.
class ReleaseSignatureFiles : public TempFolders {};

TEST_F(ReleaseSignatureFiles, ChecksAWholeFile) {
    TestKey key;
    const QString path = scratch() + "/Vantrel.tar.xz";
    // 3 MiB, signed in memory and then checked from disk, so both ways must cover the same bytes.
    const QByteArray bytes = QByteArray(3 * 1024 * 1024, 'z');
    ASSERT_TRUE(TestFiles::write(path, bytes));
    const QString signature = key.sign(bytes);
    EXPECT_EQ(ReleaseSignature::verifyFile(path, signature, key.publicKey()), Result::valid);
    // One byte added at the very end must break the signature, which fails if the check stops
    // before the end of the file.
    ASSERT_TRUE(TestFiles::write(path, bytes + "x"));
    EXPECT_EQ(ReleaseSignature::verifyFile(path, signature, key.publicKey()), Result::mismatch);
    // A file that can't be read has its own result, apart from a bad signature.
    EXPECT_EQ(ReleaseSignature::verifyFile(scratch() + "/missing", signature, key.publicKey()),
              Result::unreadable);
    EXPECT_FALSE(ReleaseSignature::sentence(Result::mismatch).isEmpty());
}

} // namespace
