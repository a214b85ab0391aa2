// SPDX-License-Identifier: Apache-2.0
#include "support/fake_device.hpp"
#include "support/machine.hpp"
#include "support/owners.hpp"
#include "support/refusals.hpp"
#include "support/tokens.hpp"
#include "support/vectors.hpp"

#include <bmcoauth/signing.h>

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

using namespace support;

namespace
{

using EcKey = std::unique_ptr<EC_KEY, Releaser<EC_KEY_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex)
{
    const std::string bytes = support::fromHex(hex);
    return {bytes.begin(), bytes.end()};
}

/** The key of RFC 6979, A.2.5 (P-256), as an ECPrivateKey structure (RFC 5915) typed in by hand:
 *  SEQUENCE { 1, OCTET STRING x, [0] prime256v1, [1] BIT STRING 04 Ux Uy }. */
constexpr std::string_view scalarHex =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
constexpr std::string_view pointHex =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

Bytes privateKeyDer()
{
    return fromHex("30770201010420" + std::string{scalarHex} +
                   "a00a06082a8648ce3d030107a144034200" + std::string{pointHex});
}

/** The same without the curve's name and the public point: both are optional. */
Bytes shortPrivateKeyDer(std::string_view scalar)
{
    return fromHex("30250201010420" + std::string{scalar});
}

/** RFC 6979, A.2.5, SHA-256, message "sample": r and s as an ECDSA-Sig-Value structure. */
Bytes sampleSignature()
{
    return fromHex("3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                   "022100f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
}

int length(const Bytes& bytes)
{
    return static_cast<int>(bytes.size());
}

int verify(const std::string& text, const Bytes& signature, const Bytes& der)
{
    return verifySignature(text, signature.data(), length(signature), der.data(), length(der));
}

/** What a Base64url text stands for. */
Bytes fromBase64Url(const char* text)
{
    const std::string bytes = tokens::fromBase64Url(text);
    return {bytes.begin(), bytes.end()};
}

/** Whether `signature` signs `text` by `key`, asked of OpenSSL alone. */
bool opensslAccepts(const std::string& text, const Bytes& signature, EC_KEY& key)
{
    std::array<unsigned char, 32> digest{};
    EVP_Digest(text.data(), text.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return ECDSA_verify(0, digest.data(), static_cast<int>(digest.size()), signature.data(),
                        length(signature), &key) == 1;
}

EcKey decodeWithOpenSsl(const Bytes& der)
{
    const unsigned char* position = der.data();
    return EcKey{d2i_ECPrivateKey(nullptr, &position, static_cast<long>(der.size()))};
}

Pkey generate(const char* kind, const char* curve)
{
    return Pkey{curve != nullptr ? EVP_PKEY_Q_keygen(nullptr, nullptr, kind, curve)
                                 : EVP_PKEY_Q_keygen(nullptr, nullptr, kind)};
}

mode_t modeOf(const std::string& path)
{
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 0777U;
}

/** `key` as the text of a PKCS#8 file; encrypted where there is a pass phrase. */
std::string privatePem(EVP_PKEY& key, const char* passPhrase = nullptr)
{
    const std::unique_ptr<BIO, Releaser<BIO_free_all>> memory{BIO_new(BIO_s_mem())};
    const int phraseLength = passPhrase == nullptr ? 0 : static_cast<int>(std::strlen(passPhrase));
    PEM_write_bio_PKCS8PrivateKey(memory.get(), &key,
                                  passPhrase == nullptr ? nullptr : EVP_aes_128_cbc(), passPhrase,
                                  phraseLength, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return {data, static_cast<std::size_t>(size)};
}

/** An ECPrivateKey structure as the text of a file of the traditional form (RFC 5915, section 4).
 */
std::string traditionalPem(const Bytes& der)
{
    std::string body(200, '\0');
    const int size =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data()), der.data(), length(der));
    body.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 64; at < body.size(); at += 65)
    {
        body.insert(at, "\n");
    }
    return "-----BEGIN EC PRIVATE KEY-----\n" + body + "\n-----END EC PRIVATE KEY-----\n";
}

TEST(GenerateEcKey, GivesAPairThatBelongsTogether)
{
    unsigned char* publicKey = nullptr;
    unsigned char* privateKey = nullptr;
    int publicLength = -1;
    int privateLength = -1;
    ASSERT_EQ(generateECKey(&publicKey, &privateKey, &publicLength, &privateLength), 1);
    const HeapBytes ownedPublic{publicKey};
    const HeapBytes ownedPrivate{privateKey};
    EXPECT_EQ(publicLength, 65);
    EXPECT_EQ(publicKey[0], 4);

    const EcKey key = decodeWithOpenSsl({privateKey, privateKey + privateLength});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(key.get())), NID_X9_62_prime256v1);
    EXPECT_EQ(EC_KEY_check_key(key.get()), 1);
    unsigned char* point = nullptr;
    ASSERT_EQ(i2o_ECPublicKey(key.get(), &point), 65);
    EXPECT_TRUE(std::equal(point, point + 65, publicKey));
    OPENSSL_free(point);
    // OpenSSL writes the same bytes.
    Bytes encoded(128);
    unsigned char* position = encoded.data();
    ASSERT_EQ(i2d_ECPrivateKey(key.get(), &position), privateLength);
    EXPECT_TRUE(std::equal(privateKey, privateKey + privateLength, encoded.begin()));
}

TEST(GenerateEcKey, MakesAnotherKeyEachTime)
{
    std::array<HeapBytes, 2> points;
    for (HeapBytes& point : points)
    {
        unsigned char* publicKey = nullptr;
        unsigned char* privateKey = nullptr;
        int lengths[2] = {};
        ASSERT_EQ(generateECKey(&publicKey, &privateKey, &lengths[0], &lengths[1]), 1);
        point.reset(publicKey);
        const HeapBytes ownedPrivate{privateKey};
    }
    EXPECT_FALSE(std::equal(points[0].get(), points[0].get() + 65, points[1].get()));
}

TEST(GenerateEcKey, WritesIntoTheCallersBuffersAndMovesThePointers)
{
    Bytes publicBuffer(65);
    Bytes privateBuffer(128);
    unsigned char* publicKey = publicBuffer.data();
    unsigned char* privateKey = privateBuffer.data();
    int publicLength = -1;
    int privateLength = -1;
    ASSERT_EQ(generateECKey(&publicKey, &privateKey, &publicLength, &privateLength), 1);
    EXPECT_EQ(publicKey, publicBuffer.data() + publicLength);
    EXPECT_EQ(privateKey, privateBuffer.data() + privateLength);
    privateBuffer.resize(static_cast<std::size_t>(privateLength));
    const EcKey key = decodeWithOpenSsl(privateBuffer);
    ASSERT_NE(key, nullptr);
    Bytes point(65);
    unsigned char* position = point.data();
    i2o_ECPublicKey(key.get(), &position);
    EXPECT_EQ(publicBuffer, point);
}

TEST(GenerateEcKey, RefusesNullAddresses)
{
    unsigned char* bytes[2] = {};
    int lengths[2] = {7, 8};
    EXPECT_REFUSED("argument.null", generateECKey(nullptr, &bytes[1], &lengths[0], &lengths[1]));
    EXPECT_STREQ(lastRefusal().subject, "publicKey");
    EXPECT_REFUSED("argument.null", generateECKey(&bytes[0], nullptr, &lengths[0], &lengths[1]));
    EXPECT_STREQ(lastRefusal().subject, "privateKey");
    EXPECT_REFUSED("argument.null", generateECKey(&bytes[0], &bytes[1], nullptr, &lengths[1]));
    EXPECT_STREQ(lastRefusal().subject, "publicLength");
    EXPECT_REFUSED("argument.null", generateECKey(&bytes[0], &bytes[1], &lengths[0], nullptr));
    EXPECT_STREQ(lastRefusal().subject, "privateLength");
    EXPECT_EQ(bytes[0], nullptr);
    EXPECT_EQ(bytes[1], nullptr);
    EXPECT_EQ(lengths[0], 7);
    EXPECT_EQ(lengths[1], 8);
}

TEST(GenerateEcKey, LeavesEverythingAsItWasWhicheverAllocationFails)
{
    withEachAllocationFailing([](auto& failure) {
        unsigned char* publicKey = nullptr;
        unsigned char* privateKey = nullptr;
        int publicLength = -1;
        int privateLength = -1;
        const int result = generateECKey(&publicKey, &privateKey, &publicLength, &privateLength);
        failure.stop();
        const HeapBytes ownedPublic{publicKey};
        const HeapBytes ownedPrivate{privateKey};
        EXPECT_EQ(result == 1, publicKey != nullptr);
        EXPECT_EQ(result == 1, privateKey != nullptr);
        EXPECT_EQ(result == 1, publicLength == 65);
        EXPECT_EQ(result == 1, privateLength > 0);
    });
}

TEST(GenerateEcPrivateKey, WritesAnUnencryptedPkcs8File)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    EXPECT_EQ(contentsOf(path).find("-----BEGIN PRIVATE KEY-----\n"), 0U);

    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    const Pkey key{PEM_read_PrivateKey(file, nullptr, nullptr, nullptr)};
    std::fclose(file);
    ASSERT_NE(key, nullptr);
    std::array<char, 32> curve{};
    EXPECT_EQ(EVP_PKEY_get_group_name(key.get(), curve.data(), curve.size(), nullptr), 1);
    EXPECT_STREQ(curve.data(), "prime256v1");
}

TEST(GenerateEcPrivateKey, IsValidAfterwards)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    EXPECT_REFUSED("file.unreadable", validateECPrivateKey(path.c_str()));
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    EXPECT_EQ(validateECPrivateKey(path.c_str()), 1);
}

TEST(GenerateEcPrivateKey, LetsNobodyElseReadTheFile)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    EXPECT_EQ(modeOf(path), 0600U);
}

TEST(GenerateEcPrivateKey, TakesAnExistingFileAwayFromOthers)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, "an old key");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    EXPECT_EQ(modeOf(path), 0600U);
}

TEST(GenerateEcPrivateKey, WritesNothingIntoAFileWhoseModeItCannotSet)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, "an old key");
    support::FailCall failure{support::FailCall::permitting, EPERM, 1};
    const int made = generateECPrivateKey(path.c_str());
    ASSERT_TRUE(failure.reached());
    EXPECT_EQ(made, 0);
    EXPECT_EQ(lastRule(), "file.unwritable");
    EXPECT_STREQ(lastRefusal().saw, "Operation not permitted");
    EXPECT_EQ(contentsOf(path), "");
}

TEST(GenerateEcPrivateKey, LeavesTheModeOfADeviceAlone)
{
    const mode_t before = modeOf("/dev/full");
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey("/dev/full"));
    EXPECT_EQ(modeOf("/dev/full"), before);
}

TEST(GenerateEcPrivateKey, ReplacesWhatTheFileHeld)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, std::string(5000, 'x'));
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    const std::string first = contentsOf(path);
    EXPECT_LT(first.size(), 500U);
    EXPECT_TRUE(first.ends_with("-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(validateECPrivateKey(path.c_str()), 1);
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    EXPECT_NE(contentsOf(path), first);
}

TEST(GenerateEcPrivateKey, WritesTheTextThatOpenSslWrites)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    ASSERT_EQ(generateECPrivateKey(path.c_str()), 1);
    const std::string text = contentsOf(path);
    const std::unique_ptr<BIO, Releaser<BIO_free_all>> memory{
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))};
    const Pkey key{PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr)};
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(text, privatePem(*key));
}

TEST(GenerateEcPrivateKey, FailsWhereItCannotWrite)
{
    const TemporaryDirectory directory;
    EXPECT_REFUSED("argument.null", generateECPrivateKey(nullptr));
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey(""));
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey((directory / "no/such/folder").c_str()));
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey((directory / "").c_str()));
    // A full disk shows only when what was written is flushed.
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey("/dev/full"));
}

TEST(GenerateEcPrivateKey, ClosesItsFile)
{
    const TemporaryDirectory directory;
    const std::size_t before = openDescriptors();
    EXPECT_EQ(generateECPrivateKey((directory / "key.pem").c_str()), 1);
    EXPECT_REFUSED("file.unwritable", generateECPrivateKey("/dev/full"));
    EXPECT_EQ(openDescriptors(), before);
}

TEST(GetEcKeyFromFile, ReadsTheKey)
{
    const TemporaryDirectory directory;
    const Pkey made = generate("EC", "P-256");
    writeFile(directory / "key.pem", privatePem(*made));
    const EcKey key{getECKeyFromFile((directory / "key.pem").c_str())};
    ASSERT_NE(key, nullptr);
    const EcKey expected{EVP_PKEY_get1_EC_KEY(made.get())};
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(expected.get())),
              0);
}

TEST(GetEcKeyFromFile, ReadsTheTraditionalFormToo)
{
    const TemporaryDirectory directory;
    writeFile(directory / "key.pem", traditionalPem(privateKeyDer()));
    const EcKey key{getECKeyFromFile((directory / "key.pem").c_str())};
    ASSERT_NE(key, nullptr);
    const EcKey expected = decodeWithOpenSsl(privateKeyDer());
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(expected.get())),
              0);
}

TEST(GetEcKeyFromFile, ReadsAKeyBehindATextOfAnyLength)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    const Pkey made = generate("EC", "P-256");
    const EcKey expected{EVP_PKEY_get1_EC_KEY(made.get())};
    for (const std::size_t length : {1U, 3000U, 4095U, 4096U, 5000U, 100000U})
    {
        writeFile(path, std::string(length, 'x') + "\n" + privatePem(*made));
        const EcKey key{getECKeyFromFile(path.c_str())};
        ASSERT_NE(key, nullptr) << length;
        EXPECT_EQ(
            BN_cmp(EC_KEY_get0_private_key(key.get()), EC_KEY_get0_private_key(expected.get())), 0);
    }
}

TEST(GetEcKeyFromFile, GivesNullForAnythingElse)
{
    const TemporaryDirectory directory;
    EXPECT_REFUSED("argument.null", getECKeyFromFile(nullptr));
    EXPECT_REFUSED("file.unreadable", getECKeyFromFile((directory / "missing").c_str()));
    EXPECT_STREQ(lastRefusal().saw, "No such file or directory");
    // A directory can be opened, and nothing more.
    EXPECT_REFUSED("file.unreadable", getECKeyFromFile((directory / "").c_str()));
    EXPECT_STREQ(lastRefusal().saw, "Is a directory");

    const std::string good = privatePem(*generate("EC", "P-256"));
    const std::string path = directory / "key.pem";
    writeFile(path, good);
    EXPECT_NE(EcKey{getECKeyFromFile(path.c_str())}, nullptr);
    for (const auto& [contents, rule] : {std::pair{std::string{}, "key.encoding"},
                                         {"no key", "key.encoding"},
                                         {good.substr(0, good.size() / 2), "key.encoding"},
                                         {privatePem(*generate("ED25519", nullptr)), "key.kind"},
                                         {std::string(200000, 'A'), "key.encoding"},
                                         {std::string(5000, '\0'), "key.encoding"}})
    {
        SCOPED_TRACE(contents.substr(0, 100));
        writeFile(path, contents);
        EXPECT_REFUSED(rule, EcKey{getECKeyFromFile(path.c_str())});
    }
}

TEST(GetEcKeyFromFile, DoesNotAskForAPassPhrase)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, privatePem(*generate("EC", "P-256"), "secret"));
    ASSERT_NE(contentsOf(path).find("ENCRYPTED"), std::string::npos);
    const FakeFiles files;
    // It would wait at the terminal forever.
    EXPECT_REFUSED("key.encoding", EcKey{getECKeyFromFile(path.c_str())});
    ASSERT_EQ(files.openings().size(), 1U) << "the terminal is opened, if there is one";
    EXPECT_EQ(files.openings()[0].path, path);
}

TEST(GetEcKeyFromFile, KeepsErrnoTheErrorQueueAndTheDescriptors)
{
    const std::size_t before = openDescriptors();
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 42);
    errno = EDOM;
    const bool given = getECKeyFromFile("/nowhere/at/all") != nullptr;
    EXPECT_EQ(errno, EDOM);
    EXPECT_FALSE(given);
    EXPECT_EQ(lastRule(), "file.unreadable");
    EXPECT_STREQ(lastRefusal().subject, "/nowhere/at/all");
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 42);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
    EXPECT_EQ(ERR_get_error(), 0U);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ValidateEcPrivateKey, TellsSoundFilesFromOthers)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    EXPECT_REFUSED("argument.null", validateECPrivateKey(nullptr));
    EXPECT_REFUSED("file.unreadable", validateECPrivateKey(path.c_str()));
    writeFile(path, privatePem(*generate("EC", "P-256")));
    EXPECT_EQ(validateECPrivateKey(path.c_str()), 1);
    writeFile(path, privatePem(*generate("EC", "P-384")));
    EXPECT_EQ(validateECPrivateKey(path.c_str()), 1);
    writeFile(path, privatePem(*generate("ED25519", nullptr)));
    EXPECT_REFUSED("key.kind", validateECPrivateKey(path.c_str()));
    writeFile(path, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    EXPECT_REFUSED("key.encoding", validateECPrivateKey(path.c_str()));
}

TEST(ValidateEcPrivateKey, RefusesAPointOfAnotherKey)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, traditionalPem(privateKeyDer()));
    EXPECT_EQ(validateECPrivateKey(path.c_str()), 1);
    // The traditional form carries the point beside the scalar, whose last bit is another one now.
    Bytes der = privateKeyDer();
    der[38] ^= 1U;
    writeFile(path, traditionalPem(der));
    EXPECT_REFUSED("key.unsound", validateECPrivateKey(path.c_str()));
}

TEST(GetEcPublicKey, GivesThePointUncompressedHoweverTheFileHasIt)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    const EcKey key = decodeWithOpenSsl(privateKeyDer());
    EC_KEY_set_conv_form(key.get(), POINT_CONVERSION_COMPRESSED);
    Bytes der(privateKeyDer().size());
    unsigned char* position = der.data();
    ASSERT_EQ(i2d_ECPrivateKey(key.get(), nullptr), length(der) - 32);
    der.resize(static_cast<std::size_t>(i2d_ECPrivateKey(key.get(), &position)));
    const Pkey wrapped{EVP_PKEY_new()};
    ASSERT_EQ(EVP_PKEY_set1_EC_KEY(wrapped.get(), key.get()), 1);
    for (const std::string& contents :
         {traditionalPem(privateKeyDer()), traditionalPem(der), privatePem(*wrapped)})
    {
        writeFile(path, contents);
        unsigned char* point = nullptr;
        int pointLength = -1;
        ASSERT_EQ(getECPublicKey(path.c_str(), &point, &pointLength), 1);
        const HeapBytes owned{point};
        ASSERT_EQ(pointLength, 65);
        EXPECT_EQ(Bytes(point, point + 65), fromHex(std::string{pointHex}));
    }
}

TEST(GetEcPublicKey, WritesIntoTheCallersBufferAndMovesThePointer)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    writeFile(path, traditionalPem(privateKeyDer()));
    Bytes buffer(70, 0xEE);
    unsigned char* point = buffer.data();
    int pointLength = -1;
    ASSERT_EQ(getECPublicKey(path.c_str(), &point, &pointLength), 1);
    EXPECT_EQ(point, buffer.data() + 65);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 65), fromHex(std::string{pointHex}));
    EXPECT_EQ(Bytes(buffer.begin() + 65, buffer.end()), Bytes(5, 0xEE));
}

TEST(GetEcPublicKey, LeavesItsArgumentsAsTheyWereOnFailure)
{
    const TemporaryDirectory directory;
    const std::string path = directory / "key.pem";
    unsigned char* point = nullptr;
    int pointLength = -1;
    EXPECT_REFUSED("file.unreadable", getECPublicKey(path.c_str(), &point, &pointLength));
    writeFile(path, privatePem(*generate("ED25519", nullptr)));
    EXPECT_REFUSED("key.kind", getECPublicKey(path.c_str(), &point, &pointLength));
    EXPECT_REFUSED("argument.null", getECPublicKey(nullptr, &point, &pointLength));
    EXPECT_STREQ(lastRefusal().subject, "path");
    EXPECT_REFUSED("argument.null", getECPublicKey(path.c_str(), nullptr, &pointLength));
    EXPECT_STREQ(lastRefusal().subject, "publicKey");
    EXPECT_REFUSED("argument.null", getECPublicKey(path.c_str(), &point, nullptr));
    EXPECT_STREQ(lastRefusal().subject, "length");
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(pointLength, -1);
}

TEST(SignToken, SignsWhatVerifySignatureAccepts)
{
    const Bytes der = privateKeyDer();
    const HeapText signature{signToken("header.payload", der.data(), length(der))};
    ASSERT_NE(signature, nullptr);
    const Bytes bytes = fromBase64Url(signature.get());
    EXPECT_EQ(verify("header.payload", bytes, der), 1);
    EXPECT_REFUSED("token.signature", verify("header.paylobd", bytes, der));
    EXPECT_REFUSED("token.signature", verify("header.payload.", bytes, der));
}

TEST(SignToken, SignsWhatOpenSslAccepts)
{
    const Bytes der = privateKeyDer();
    const EcKey key = decodeWithOpenSsl(der);
    // Content of any sort, empty, with a zero byte inside and huge.
    for (const std::string& text : {std::string{"sample"}, std::string{}, std::string("a\0b", 3),
                                    std::string(1U << 20U, 'z')})
    {
        SCOPED_TRACE(text.substr(0, 10));
        const HeapText signature{signToken(text, der.data(), length(der))};
        ASSERT_NE(signature, nullptr);
        EXPECT_TRUE(opensslAccepts(text, fromBase64Url(signature.get()), *key));
    }
}

TEST(SignToken, GivesBase64UrlWithoutPadding)
{
    const Bytes der = privateKeyDer();
    bool dash = false;
    bool underscore = false;
    for (int i = 0; i < 64; ++i)
    {
        const HeapText signature{signToken(std::to_string(i), der.data(), length(der))};
        ASSERT_NE(signature, nullptr);
        const std::string_view text{signature.get()};
        EXPECT_EQ(text.find_first_of("=+/\n"), std::string_view::npos);
        dash = dash || text.find('-') != std::string_view::npos;
        underscore = underscore || text.find('_') != std::string_view::npos;
    }
    // Each turns up in a signature with a probability of 3/4.
    EXPECT_TRUE(dash);
    EXPECT_TRUE(underscore);
}

TEST(SignToken, SignsWithAKeyThatNobodyKeepsWhenThereIsNone)
{
    const HeapText signature{signToken("text", nullptr, 0)};
    ASSERT_NE(signature, nullptr);
    const Bytes bytes = fromBase64Url(signature.get());
    ASSERT_GT(bytes.size(), 64U);
    EXPECT_EQ(bytes[0], 0x30);
    EXPECT_REFUSED("token.signature", verify("text", bytes, privateKeyDer()));
}

TEST(SignToken, RefusesBytesThatAreNoKey)
{
    const Bytes good = privateKeyDer();
    EXPECT_NE(HeapText{signToken("text", good.data(), length(good))}, nullptr);
    EXPECT_REFUSED("argument.length", signToken("text", good.data(), 0));
    EXPECT_REFUSED("argument.length", signToken("text", good.data(), -1));
    EXPECT_REFUSED("key.encoding", signToken("text", good.data(), length(good) - 1));
    const Bytes garbage(121, 0x5A);
    EXPECT_REFUSED("key.encoding", signToken("text", garbage.data(), length(garbage)));
    // Tags and lengths; OpenSSL does not look at the version in the fifth byte.
    for (const std::size_t i : {0U, 1U, 2U, 3U, 5U, 6U})
    {
        SCOPED_TRACE(i);
        Bytes bad = good;
        bad[i] ^= 0x40U;
        EXPECT_REFUSED("key.encoding", signToken("text", bad.data(), length(bad)));
    }
}

TEST(SignToken, AcceptsAKeyWithoutCurveAndPoint)
{
    const Bytes der = shortPrivateKeyDer(scalarHex);
    const HeapText signature{signToken("text", der.data(), length(der))};
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(verify("text", fromBase64Url(signature.get()), privateKeyDer()), 1);
}

TEST(SignToken, RefusesScalarsThatNoKeyHas)
{
    // The order of P-256, one less and one more (FIPS 186-4, D.1.2.3).
    constexpr std::string_view head =
        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc6325";
    const Bytes largest = shortPrivateKeyDer(std::string{head} + "50");
    const Bytes order = shortPrivateKeyDer(std::string{head} + "51");
    const Bytes above = shortPrivateKeyDer(std::string{head} + "52");
    const Bytes one = shortPrivateKeyDer(std::string(63, '0') + "1");
    const Bytes zero = shortPrivateKeyDer(std::string(64, '0'));
    EXPECT_NE(HeapText{signToken("text", largest.data(), length(largest))}, nullptr);
    EXPECT_NE(HeapText{signToken("text", one.data(), length(one))}, nullptr);
    EXPECT_REFUSED("key.range", signToken("text", order.data(), length(order)));
    EXPECT_REFUSED("key.range", signToken("text", above.data(), length(above)));
    EXPECT_REFUSED("key.range", signToken("text", zero.data(), length(zero)));
}

TEST(SignToken, RefusesAKeyOfAnotherCurve)
{
    const EcKey key{EC_KEY_new_by_curve_name(NID_secp384r1)};
    ASSERT_EQ(EC_KEY_generate_key(key.get()), 1);
    unsigned char* der = nullptr;
    const int size = i2d_ECPrivateKey(key.get(), &der);
    ASSERT_GT(size, 0);
    EXPECT_REFUSED("key.curve", signToken("text", der, size));
    OPENSSL_free(der);
}

TEST(SignToken, RefusesAPointOfAnotherKey)
{
    // The immediate check of the signature finds it: the scalar signs, the point verifies.
    Bytes der = privateKeyDer();
    der[38] ^= 1U;
    EXPECT_REFUSED("key.unsound", signToken("text", der.data(), length(der)));
}

TEST(SignToken, GivesNullOrASignatureWhicheverAllocationFails)
{
    const Bytes der = privateKeyDer();
    withEachAllocationFailing([&](auto& failure) {
        const HeapText signature{signToken("text", der.data(), length(der))};
        failure.stop();
        if (signature)
        {
            EXPECT_EQ(verify("text", fromBase64Url(signature.get()), der), 1);
        }
    });
}

TEST(SignToken, KeepsErrnoAndTheErrorQueue)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 42);
    errno = EDOM;
    const Bytes garbage(121, 0x5A);
    EXPECT_REFUSED("key.encoding", signToken("text", garbage.data(), length(garbage)));
    EXPECT_REFUSED("key.encoding", verify("text", garbage, garbage));
    EXPECT_REFUSED("token.signature", verify("text", garbage, privateKeyDer()));
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 42);
    EXPECT_EQ(ERR_get_error(), 0U);
}

TEST(VerifySignature, AcceptsTheVectorOfRfc6979)
{
    EXPECT_EQ(verify("sample", sampleSignature(), privateKeyDer()), 1);
    EXPECT_EQ(verify("sample", sampleSignature(), shortPrivateKeyDer(scalarHex)), 1);
    EXPECT_REFUSED("token.signature", verify("test", sampleSignature(), privateKeyDer()));
    EXPECT_REFUSED("token.signature", verify("", sampleSignature(), privateKeyDer()));
    // The text is counted: it does not end at a zero byte.
    EXPECT_REFUSED("token.signature",
                   verify(std::string("sample\0x", 8), sampleSignature(), privateKeyDer()));
}

TEST(VerifySignature, RefusesEachFlippedBitOfTheSignature)
{
    const Bytes der = privateKeyDer();
    const Bytes good = sampleSignature();
    for (std::size_t i = 0; i < good.size(); ++i)
    {
        SCOPED_TRACE(i);
        Bytes bad = good;
        bad[i] ^= 1U;
        EXPECT_REFUSED("token.signature", verify("sample", bad, der));
    }
    EXPECT_EQ(verify("sample", good, der), 1);
}

TEST(VerifySignature, RefusesOtherForms)
{
    const Bytes der = privateKeyDer();
    const Bytes good = sampleSignature();
    Bytes cut = good;
    cut.pop_back();
    EXPECT_REFUSED("token.signature", verify("sample", cut, der));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_REFUSED("token.signature", verify("sample", longer, der));
    EXPECT_REFUSED("argument.null", verify("sample", {}, der));
    // The two integers side by side, as JSON Web Signature has them, are not taken here.
    const Bytes raw = fromHex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    EXPECT_REFUSED("token.signature", verify("sample", raw, der));
    // r and s zero: accepted by a verifier that forgets to look at their range.
    EXPECT_REFUSED("token.signature", verify("sample", fromHex("3006020100020100"), der));
    // A length in two octets where one is enough: BER, not DER.
    Bytes ber = good;
    ber.insert(ber.begin() + 1, 0x81);
    EXPECT_REFUSED("token.signature", verify("sample", ber, der));
}

TEST(VerifySignature, RefusesAnotherKeyAndNoKey)
{
    const Bytes good = sampleSignature();
    const Bytes other = shortPrivateKeyDer(std::string(63, '0') + "1");
    EXPECT_REFUSED("token.signature", verify("sample", good, other));
    EXPECT_REFUSED("argument.null", verify("sample", good, {}));
    const Bytes der = privateKeyDer();
    EXPECT_REFUSED("argument.null",
                   verifySignature("sample", good.data(), length(good), nullptr, 0));
    EXPECT_REFUSED("argument.null",
                   verifySignature("sample", good.data(), length(good), nullptr, length(der)));
    EXPECT_REFUSED("argument.length",
                   verifySignature("sample", good.data(), length(good), der.data(), -1));
    EXPECT_REFUSED("argument.length",
                   verifySignature("sample", good.data(), -1, der.data(), length(der)));
    EXPECT_REFUSED("argument.null",
                   verifySignature("sample", nullptr, length(good), der.data(), length(der)));
}

TEST(VerifySignature, NeverAcceptsAForgeryWhicheverAllocationFails)
{
    const Bytes der = privateKeyDer();
    const Bytes good = sampleSignature();
    withEachAllocationFailing([&](auto& failure) {
        const int forged = verify("simple", good, der);
        failure.stop();
        EXPECT_EQ(forged, 0);
    });
}

} // namespace
