// The crypto primitives against published test vectors, their accepted lengths and their error texts.
#include "core/crypto/uCrypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ostream>
#include <stdexcept>
#include <string>

namespace {

// A case prints as its name, so test listings stay readable.
template <typename T>
requires requires(const T& ACase)
{
    // The constraint admits any type with a Name member, so this one overload serves every case
    // struct in this file.
    ACase.Name;
}
// googletest finds this through argument-dependent lookup, because the case structs live in the
// same namespace.
void PrintTo(const T& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

// Reads two hex digits per byte, so "0a1f" gives {0x0a, 0x1f}. A trailing odd digit is dropped,
// because the loop needs i + 1 below the size. A pair that starts with a non-hex character makes
// std::stoi throw.
TBytes Hex(const std::string& AHex)
{
    TBytes out;
    for (size_t i = 0; i + 1 < AHex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the characters as bytes, with no terminator, so "abc" gives three bytes.
TBytes Text(const std::string& AText)
{
    return TBytes(AText.begin(), AText.end());
}

// Writes lower-case hex, high nibble first, so 0xa5 gives "a5". It is a template so it accepts
// TBytes as well as fixed-size arrays such as TBlock128.
template <typename T> std::string ToHex(const T& ABytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : ABytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Repeat(0x0b, 3) gives {0x0b, 0x0b, 0x0b}.
TBytes Repeat(uint8_t AByte, size_t ACount)
{
    return TBytes(ACount, AByte);
}

// Runs AFn and returns the message of the std::invalid_argument it throws ("" when it throws nothing).
template <typename F> std::string InvalidArgumentOf(F AFn)
{
    // Only std::invalid_argument is caught. Any other exception escapes and fails the test that
    // called this.
    try {
        AFn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

// ---- SHA-256: FIPS 180-4 examples

struct THashCase
{
    const char* Name;
    std::string Message;
    const char* Digest;
};

class SHA256Vectors : public ::testing::TestWithParam<THashCase>
{
};

// The message goes through Text, so hashing is over the raw characters; the empty case hashes zero
// bytes.
TEST_P(SHA256Vectors, MatchPublishedDigest)
{
    EXPECT_EQ(ToHex(SHA256(Text(GetParam().Message))), GetParam().Digest);
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, SHA256Vectors,
    ::testing::Values(THashCase{"OneBlock", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      THashCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      THashCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// ---- HMAC-SHA-256: RFC 4231

struct THMACCase
{
    const char* Name;
    TBytes Key;
    TBytes Data;
    const char* Mac; // test case 5 publishes only the first 128 bits
};

class HMACVectors : public ::testing::TestWithParam<THMACCase>
{
};

TEST_P(HMACVectors, MatchRfc4231)
{
    std::string mac = ToHex(HMACSHA256(GetParam().Key, GetParam().Data));
    std::string expected = GetParam().Mac;
    // Only as many hex digits as the expected MAC has are compared. The truncated case therefore
    // checks 32 digits and every other case all 64.
    EXPECT_EQ(mac.substr(0, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HMACVectors,
    ::testing::Values(
        THMACCase{"Case1", Repeat(0x0b, 20), Text("Hi There"),
                  "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        THMACCase{"Case2ShortKey", Text("Jefe"), Text("what do ya want for nothing?"),
                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        THMACCase{"Case3", Repeat(0xaa, 20), Repeat(0xdd, 50),
                  "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        THMACCase{"Case4", Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
                  "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        THMACCase{"Case5Truncated", Repeat(0x0c, 20), Text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        THMACCase{"Case6LongKey", Repeat(0xaa, 131), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
                  "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        THMACCase{"Case7LongKeyLongData", Repeat(0xaa, 131),
                  Text("This is a test using a larger than block-size key and a larger than block-size data. The key "
                       "needs to be hashed before being used by the HMAC algorithm."),
                  "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A key longer than the hash block is first replaced by its digest. A 65-byte key and its 32-byte
// digest must therefore give the same MAC.
TEST(HMACSHA256, KeyLongerThanBlockActsAsItsDigest)
{
    TBytes key(65);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 1);
    auto digest = SHA256(key);
    TBytes data = Text("message");
    EXPECT_EQ(HMACSHA256(key, data), HMACSHA256(TBytes(digest.begin(), digest.end()), data));
    // A 64-byte key is used as it is, so it must not collapse onto its digest.
    TBytes key64(key.begin(), key.begin() + 64);
    auto digest64 = SHA256(key64);
    EXPECT_NE(HMACSHA256(key64, data), HMACSHA256(TBytes(digest64.begin(), digest64.end()), data));
}

// ---- PBKDF2-HMAC-SHA256: RFC 7914 section 11

struct TPBKDF2Case
{
    const char* Name;
    std::string Password;
    std::string Salt;
    int32_t Iterations;
    const char* Key;
};

class PBKDF2Vectors : public ::testing::TestWithParam<TPBKDF2Case>
{
};

TEST_P(PBKDF2Vectors, MatchRfc7914)
{
    const auto& c = GetParam();
    // A 64-byte output is two 32-byte blocks joined together, so these vectors exercise more than
    // one block.
    EXPECT_EQ(ToHex(PBKDF2_HMAC_SHA256(Text(c.Password), Text(c.Salt), c.Iterations, 64)), c.Key);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc7914, PBKDF2Vectors,
    ::testing::Values(TPBKDF2Case{"OneIteration", "passwd", "salt", 1,
                                  "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
                      TPBKDF2Case{"EightyThousandIterations", "Password", "NaCl", 80000,
                                  "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                                  "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A 33-byte output needs a second block, of which only the first byte is kept. It must equal the
// first 33 bytes of a 64-byte output with the same inputs.
TEST(PBKDF2, LengthThirtyThreeIsBlockOneAndFirstByteOfBlockTwo)
{
    TBytes pass = Text("passwd"), salt = Text("salt");
    TBytes key33 = PBKDF2_HMAC_SHA256(pass, salt, 3, 33);
    TBytes key64 = PBKDF2_HMAC_SHA256(pass, salt, 3, 64);
    ASSERT_EQ(key33.size(), 33u);
    EXPECT_EQ(key33, TBytes(key64.begin(), key64.begin() + 33));
    // Block 2 is HMAC(P, S || 00000002) for one iteration: check its first byte independently of the library.
    TBytes salt2 = salt;
    for (uint8_t b : {0, 0, 0, 2})
        salt2.push_back(b);
    // With one iteration a block equals its first HMAC. Byte 32 of the output is therefore byte 0
    // of the HMAC over the salt followed by the big-endian block index 2.
    EXPECT_EQ(PBKDF2_HMAC_SHA256(pass, salt, 1, 33)[32], HMACSHA256(pass, salt2)[0]);
}

// A length of 0 or below returns an empty result without error. An iteration count below 1 throws
// for every length tried, including 0, so the iteration check must run before the empty-length
// shortcut. An empty password and salt still give a full-length key.
TEST(PBKDF2, NonPositiveLengthGivesEmptyAndBadIterationsAlwaysThrow)
{
    EXPECT_TRUE(PBKDF2_HMAC_SHA256(Text("p"), Text("s"), 1, 0).empty());
    EXPECT_TRUE(PBKDF2_HMAC_SHA256(Text("p"), Text("s"), 1, -5).empty());
    EXPECT_TRUE(PBKDF2_HMAC_SHA256({}, {}, 1, 32).size() == 32);
    for (int32_t iterations : {0, -1, INT32_MIN})
        for (int32_t len : {0, 32}) {
            // The trace names the failing combination, because one loop covers six cases.
            SCOPED_TRACE(std::to_string(iterations) + " iterations, " + std::to_string(len) + " bytes");
            EXPECT_EQ(InvalidArgumentOf([&] { (void)PBKDF2_HMAC_SHA256(Text("p"), Text("s"), iterations, len); }),
                      "PBKDF2: iterations must be >= 1");
        }
}

// Odd lengths of password (around the 64-byte block), salt and output against libcrypto's own PBKDF2.
TEST(PBKDF2, AgreesWithLibcryptoAcrossLengths)
{
    // The password lengths straddle 64 bytes, where the HMAC key switches from padded to hashed.
    // The output lengths hit exact, partial and multi-block ends; for example, 97 is three full
    // blocks plus one byte.
    for (size_t passLen : {0, 1, 32, 63, 64, 65, 200})
        for (size_t saltLen : {0, 16, 61, 130})
            for (int32_t iterations : {1, 2, 5})
                for (int32_t dkLen : {1, 31, 32, 33, 64, 97}) {
                    TBytes pass(passLen), salt(saltLen);
                    for (size_t i = 0; i < passLen; ++i)
                        pass[i] = static_cast<uint8_t>(i * 13 + passLen);
                    for (size_t i = 0; i < saltLen; ++i)
                        salt[i] = static_cast<uint8_t>(i * 7 + 3);
                    TBytes expected(static_cast<size_t>(dkLen));
                    // OpenSSL's own PBKDF2 with SHA-256 supplies the reference output; a return of
                    // 1 means it succeeded.
                    ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass.data()), static_cast<int>(passLen),
                                                salt.data(), static_cast<int>(saltLen), iterations, EVP_sha256(), dkLen,
                                                expected.data()),
                              1);
                    ASSERT_EQ(ToHex(PBKDF2_HMAC_SHA256(pass, salt, iterations, dkLen)), ToHex(expected))
                        << passLen << "-byte password, " << saltLen << "-byte salt, " << iterations << " iterations, "
                        << dkLen << " bytes";
                }
}

// ---- AES-256 block: FIPS 197

TEST(AES256, Fips197ExampleC3)
{
    TAES256Key rk;
    AES256ExpandKey(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), rk);
    TBlock128 in{}, out{};
    TBytes plain = Hex("00112233445566778899aabbccddeeff");
    std::copy(plain.begin(), plain.end(), in.begin());
    AES256EncryptBlock(rk, in, out);
    EXPECT_EQ(ToHex(out), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(AES256, KeyExpansionMatchesFips197AppendixA3)
{
    TAES256Key rk;
    AES256ExpandKey(Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), rk);
    // Words 0 to 7 are the key read as big-endian words, word 8 is the first derived word, and
    // word 59 is the last of the 60 that AES-256 uses.
    EXPECT_EQ(rk.Words[0], 0x603deb10u);
    EXPECT_EQ(rk.Words[7], 0x0914dff4u);
    EXPECT_EQ(rk.Words[8], 0x9ba35411u);
    EXPECT_EQ(rk.Words[12], 0xa8b09c1au); // the SubWord-only step (i mod 8 = 4)
    EXPECT_EQ(rk.Words[59], 0x706c631eu);
}

// Random keys and blocks against libcrypto's AES-256-ECB: catches any S-box or round slip the vector misses.
TEST(AES256, AgreesWithLibcryptoOnRandomBlocks)
{
    // Each round draws a fresh random key and block, so 64 rounds cover inputs the fixed vector
    // cannot.
    for (int round = 0; round < 64; ++round) {
        TBytes key(32);
        TBlock128 in{}, out{};
        ASSERT_EQ(RAND_bytes(key.data(), 32), 1);
        ASSERT_EQ(RAND_bytes(in.data(), 16), 1);
        TAES256Key rk;
        AES256ExpandKey(key, rk);
        AES256EncryptBlock(rk, in, out);

        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The buffer has room beyond one block, because EVP_EncryptUpdate may write more than its
        // input length for some modes.
        unsigned char ref[32];
        int len = 0;
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr), 1);
        // Padding is off so the single 16-byte input yields exactly one 16-byte block, and there
        // is no final call to add a padding block.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_EncryptUpdate(ctx, ref, &len, in.data(), 16), 1);
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_EQ(len, 16);
        EXPECT_EQ(ToHex(out), ToHex(TBytes(ref, ref + 16))) << "key " << ToHex(key);
    }
}

TEST(AES256, KeyOfWrongLengthThrows)
{
    TAES256Key rk;
    // Sixteen bytes is a valid AES-128 key length and 31 and 33 are one byte off. All must be
    // refused with the same message.
    for (size_t len : {0, 16, 31, 33}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(InvalidArgumentOf([&] { AES256ExpandKey(TBytes(len, 1), rk); }), "AES-256: key must be 32 bytes");
    }
}

// ---- AES-256-GCM: the published AES-256 test cases with 96-bit IVs (McGrew and Viega, cases 13 to 16)

const char* const GcmKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const char* const GcmPlain15 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                               "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char* const GcmCipher15 = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

struct TGCMCase
{
    const char* Name;
    std::string Key;
    std::string IV;
    std::string AAD;
    std::string Plain;
    std::string Cipher;
    std::string Tag;
};

class GCMVectors : public ::testing::TestWithParam<TGCMCase>
{
};

TEST_P(GCMVectors, EncryptAndDecryptMatchPublishedCase)
{
    const auto& c = GetParam();
    // GCMEncrypt returns the ciphertext followed by the 16-byte tag, hence the comparison against
    // Cipher + Tag.
    TBytes sealed = GCMEncrypt(Hex(c.Key), Hex(c.IV), Hex(c.AAD), Hex(c.Plain));
    EXPECT_EQ(ToHex(sealed), c.Cipher + c.Tag);

    // The output is pre-filled so the test can show that decryption replaces its contents instead
    // of appending to them.
    TBytes plain = Text("stale");
    EXPECT_TRUE(GCMDecrypt(Hex(c.Key), Hex(c.IV), Hex(c.AAD), Hex(c.Cipher + c.Tag), plain));
    EXPECT_EQ(ToHex(plain), c.Plain);
}

INSTANTIATE_TEST_SUITE_P(
    Aes256Gcm, GCMVectors,
    ::testing::Values(TGCMCase{"Case13EmptyPlain", std::string(64, '0'), std::string(24, '0'), "", "", "",
                               "530f8afbc74536b9a963b4f1c4cb738b"},
                      TGCMCase{"Case14OneBlock", std::string(64, '0'), std::string(24, '0'), "", std::string(32, '0'),
                               "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
                      TGCMCase{"Case15FourBlocks", GcmKey15, "cafebabefacedbaddecaf888", "", GcmPlain15, GcmCipher15,
                               "b094dac5d93471bdec1a502270e3cc6c"},
                      TGCMCase{"Case16AdditionalDataPartialBlock", GcmKey15, "cafebabefacedbaddecaf888",
                               "feedfacedeadbeeffeedfacedeadbeefabaddad2", std::string(GcmPlain15).substr(0, 120),
                               std::string(GcmCipher15).substr(0, 120), "76fc6ece0f4e1768cddf8853bb2d551b"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// With no plaintext the sealed output is just the 16-byte tag, and a successful decrypt leaves the
// output empty.
TEST(GCM, EmptyPlainGivesTagOnlyAndRoundTrips)
{
    TBytes key(32, 7), iv(12, 9);
    TBytes sealed = GCMEncrypt(key, iv, Text("header"), {});
    EXPECT_EQ(sealed.size(), 16u);
    TBytes plain = Text("stale");
    EXPECT_TRUE(GCMDecrypt(key, iv, Text("header"), sealed, plain));
    EXPECT_TRUE(plain.empty());
}

// Decrypt returns false and clears the output for input shorter than a tag or for a wrong IV
// length, even when the key is also wrong. It throws for a bad key only when the IV is valid.
// Encrypt throws in both cases, checking the key before the IV.
TEST(GCM, BadLengthsAreFalseOrThrowInOrder)
{
    TBytes key(32, 1), iv(12, 2), plain = Text("stale");
    // Decrypt: short input and wrong IV lengths are a plain false, checked before the key.
    EXPECT_FALSE(GCMDecrypt(key, iv, {}, TBytes(15, 0), plain));
    EXPECT_TRUE(plain.empty());
    plain = Text("stale");
    EXPECT_FALSE(GCMDecrypt(key, TBytes(11, 2), {}, TBytes(32, 0), plain));
    EXPECT_TRUE(plain.empty());
    EXPECT_FALSE(GCMDecrypt(TBytes(16, 1), TBytes(11, 2), {}, TBytes(32, 0), plain));
    EXPECT_EQ(InvalidArgumentOf([&] { (void)GCMDecrypt(TBytes(16, 1), iv, {}, TBytes(32, 0), plain); }),
              "AES-256-GCM: key must be 32 bytes");
    // Encrypt: the key is checked before the IV.
    EXPECT_EQ(InvalidArgumentOf([&] { GCMEncrypt(TBytes(31, 1), TBytes(11, 2), {}, {}); }),
              "AES-256-GCM: key must be 32 bytes");
    EXPECT_EQ(InvalidArgumentOf([&] { GCMEncrypt(key, TBytes(11, 2), {}, {}); }), "AES-256-GCM: IV must be 12 bytes");
    EXPECT_EQ(InvalidArgumentOf([&] { GCMEncrypt(key, TBytes(16, 2), {}, {}); }), "AES-256-GCM: IV must be 12 bytes");
}

// Every single-bit change of ciphertext, tag, IV or additional data must fail and release nothing.
enum TFlipTarget
{
    ftCipher,
    ftTag,
    ftIV,
    ftAAD,
};

struct TFlipCase
{
    const char* Name;
    TFlipTarget Target;
};

class GCMBitFlips : public ::testing::TestWithParam<TFlipCase>
{
};

// Flips one bit at a time in the chosen part. Every decrypt must fail and leave the output empty.
// Finally the unaltered inputs must still decrypt, which shows the failures came from the flips.
TEST_P(GCMBitFlips, EveryFlipFailsWithoutPlaintext)
{
    const TBytes key = Hex(GcmKey15), iv = Hex("cafebabefacedbaddecaf888");
    const TBytes aad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const TBytes plainIn = Hex(std::string(GcmPlain15).substr(0, 120));
    const TBytes sealed = GCMEncrypt(key, iv, aad, plainIn);
    const size_t cipherLen = plainIn.size();

    // The ciphertext and the tag are ranges inside sealed: with 60 plaintext bytes the ciphertext
    // is bytes 0 to 59 and the tag bytes 60 to 75. The IV and additional data are flipped in their
    // own copies, starting at byte 0.
    size_t first = 0, count = 0;
    switch (GetParam().Target) {
    case ftCipher:
        first = 0, count = cipherLen;
        break;
    case ftTag:
        first = cipherLen, count = 16;
        break;
    case ftIV:
        count = iv.size();
        break;
    case ftAAD:
        count = aad.size();
        break;
    }
    for (size_t byte = first; byte < first + count; ++byte)
        for (int bit = 0; bit < 8; ++bit) {
            // Fresh copies on each pass mean exactly one bit differs from the valid inputs.
            TBytes s = sealed, v = iv, a = aad;
            // Picks the buffer that the current target's byte offsets refer to.
            TBytes& target = GetParam().Target == ftIV ? v : GetParam().Target == ftAAD ? a : s;
            target[byte] ^= static_cast<uint8_t>(1 << bit);
            TBytes plain = Text("stale");
            ASSERT_FALSE(GCMDecrypt(key, v, a, s, plain)) << "byte " << byte << " bit " << bit;
            ASSERT_TRUE(plain.empty()) << "byte " << byte << " bit " << bit;
        }
    TBytes plain;
    EXPECT_TRUE(GCMDecrypt(key, iv, aad, sealed, plain));
    EXPECT_EQ(plain, plainIn);
}

INSTANTIATE_TEST_SUITE_P(AllParts, GCMBitFlips,
                         ::testing::Values(TFlipCase{"Ciphertext", ftCipher}, TFlipCase{"Tag", ftTag},
                                           TFlipCase{"IV", ftIV}, TFlipCase{"AdditionalData", ftAAD}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
