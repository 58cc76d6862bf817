// The PBKDF2 loop works on the low-level SHA-256 state, which OpenSSL 3 marks deprecated but still ships.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "core/crypto/uCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr const char* ErrIterations = "PBKDF2: iterations must be >= 1";
constexpr const char* ErrAESKey = "AES-256: key must be 32 bytes";
constexpr const char* ErrGCMKey = "AES-256-GCM: key must be 32 bytes";
constexpr const char* ErrGCMIV = "AES-256-GCM: IV must be 12 bytes";

// libcrypto wants a valid pointer even for zero-length input; an empty vector's data() may be null.
const uint8_t* Ptr(const TBytes& A)
{
    static const uint8_t empty = 0;
    return A.empty() ? &empty : A.data();
}

int Len(const TBytes& A)
{
    if (A.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("crypto input larger than 2 GiB");
    return static_cast<int>(A.size());
}

[[noreturn]] void ThrowLibcrypto(const char* AWhat)
{
    throw std::runtime_error(std::string(AWhat) + " failed in libcrypto");
}

// ---- AES-256 block cipher (FIPS 197). Only the backup's tests and callers that need a raw block use it; GCM
// runs on libcrypto's constant-time, hardware-accelerated implementation instead of these table look-ups.

constexpr uint8_t Mul2(uint8_t X)
{
    return static_cast<uint8_t>((X << 1) ^ ((X & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t RotL8(uint8_t X, int N)
{
    return static_cast<uint8_t>((X << N) | (X >> (8 - N)));
}

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine map, walking the field with the
// generator 3 (p) and its inverse (q) in step.
constexpr std::array<uint8_t, 256> MakeSBox()
{
    std::array<uint8_t, 256> box{};
    uint8_t p = 1, q = 1;
    do {
        p = static_cast<uint8_t>(p ^ Mul2(p));
        q = static_cast<uint8_t>(q ^ (q << 1));
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80)
            q = static_cast<uint8_t>(q ^ 0x09);
        uint8_t x = static_cast<uint8_t>(q ^ RotL8(q, 1) ^ RotL8(q, 2) ^ RotL8(q, 3) ^ RotL8(q, 4));
        box[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    box[0] = 0x63;
    return box;
}

constexpr std::array<uint8_t, 256> SBox = MakeSBox();
static_assert(SBox[0x00] == 0x63 && SBox[0x01] == 0x7C && SBox[0x53] == 0xED && SBox[0xFF] == 0x16);

constexpr uint8_t RCon[8] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

uint32_t SubWord(uint32_t W)
{
    return (uint32_t{SBox[W >> 24]} << 24) | (uint32_t{SBox[(W >> 16) & 0xFF]} << 16) |
           (uint32_t{SBox[(W >> 8) & 0xFF]} << 8) | uint32_t{SBox[W & 0xFF]};
}

void AddRoundKey(TBlock128& AState, const TAES256Key& RK, int ARound)
{
    for (int c = 0; c < 4; ++c) {
        uint32_t w = RK.Words[4 * ARound + c];
        AState[4 * c + 0] ^= static_cast<uint8_t>(w >> 24);
        AState[4 * c + 1] ^= static_cast<uint8_t>(w >> 16);
        AState[4 * c + 2] ^= static_cast<uint8_t>(w >> 8);
        AState[4 * c + 3] ^= static_cast<uint8_t>(w);
    }
}

void SubBytes(TBlock128& AState)
{
    for (auto& b : AState)
        b = SBox[b];
}

// Row r moves r columns to the left.
void ShiftRows(TBlock128& AState)
{
    TBlock128 old = AState;
    for (int c = 0; c < 4; ++c)
        for (int r = 1; r < 4; ++r)
            AState[4 * c + r] = old[4 * ((c + r) % 4) + r];
}

void MixColumns(TBlock128& AState)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = &AState[4 * c];
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = static_cast<uint8_t>(Mul2(a0) ^ Mul2(a1) ^ a1 ^ a2 ^ a3);
        a[1] = static_cast<uint8_t>(a0 ^ Mul2(a1) ^ Mul2(a2) ^ a2 ^ a3);
        a[2] = static_cast<uint8_t>(a0 ^ a1 ^ Mul2(a2) ^ Mul2(a3) ^ a3);
        a[3] = static_cast<uint8_t>(Mul2(a0) ^ a0 ^ a1 ^ a2 ^ Mul2(a3));
    }
}

// ---- GCM on libcrypto

struct TCipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ACtx) const { EVP_CIPHER_CTX_free(ACtx); }
};
using TCipherCtx = std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree>;

// Checks the key, then the IV, and returns a context keyed for AEncrypt's direction.
TCipherCtx SetupGCM(const TBytes& AKey, const TBytes& AIV, bool AEncrypt)
{
    if (AKey.size() != AES256_KEY_SIZE)
        throw std::invalid_argument(ErrGCMKey);
    if (AIV.size() != GCM_IV_SIZE)
        throw std::invalid_argument(ErrGCMIV);
    TCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, AEncrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, GCM_IV_SIZE, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, AKey.data(), AIV.data(), -1) != 1)
        ThrowLibcrypto("AES-256-GCM set-up");
    return ctx;
}

// Feeds the additional data; an empty one is simply not fed.
bool FeedAAD(EVP_CIPHER_CTX* ACtx, const TBytes& AAAD)
{
    int outLen = 0;
    return AAAD.empty() || EVP_CipherUpdate(ACtx, nullptr, &outLen, AAAD.data(), Len(AAAD)) == 1;
}

} // namespace

TSHA256Digest SHA256(const TBytes& AData)
{
    TSHA256Digest digest{};
    unsigned int len = 0;
    if (EVP_Digest(Ptr(AData), AData.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != SHA256_DIGEST_SIZE)
        ThrowLibcrypto("SHA-256");
    return digest;
}

TSHA256Digest HMACSHA256(const TBytes& AKey, const TBytes& AData)
{
    TSHA256Digest mac{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), Ptr(AKey), Len(AKey), Ptr(AData), AData.size(), mac.data(), &len) ||
        len != SHA256_DIGEST_SIZE)
        ThrowLibcrypto("HMAC-SHA-256");
    return mac;
}

// RFC 8018 PBKDF2 with HMAC-SHA-256 keyed once: the inner and outer pads are hashed a single time and each
// iteration continues from copies of those two states, two SHA-256 blocks per iteration. libcrypto's own
// PBKDF2 re-keys its HMAC through the provider layer every iteration and takes about twice as long; the
// derivation is what a user waits for on every backup and restore. Results are checked against the RFC 7914
// vectors and against PKCS5_PBKDF2_HMAC in the tests.
TBytes PBKDF2_HMAC_SHA256(const TBytes& APassword, const TBytes& ASalt, int32_t AIterations, int32_t ADKLen)
{
    if (AIterations < 1)
        throw std::invalid_argument(ErrIterations);
    if (ADKLen <= 0)
        return {};

    uint8_t key[64] = {};
    if (APassword.size() > sizeof key)
        ::SHA256(APassword.data(), APassword.size(), key);
    else if (!APassword.empty())
        std::memcpy(key, APassword.data(), APassword.size());
    uint8_t pad[64];
    SHA256_CTX inner, outer, work;
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(key[i] ^ 0x36);
    SHA256_Init(&inner);
    SHA256_Update(&inner, pad, sizeof pad);
    for (size_t i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<uint8_t>(key[i] ^ 0x5C);
    SHA256_Init(&outer);
    SHA256_Update(&outer, pad, sizeof pad);

    TBytes out;
    out.reserve(static_cast<size_t>(ADKLen) + SHA256_DIGEST_SIZE);
    uint8_t u[SHA256_DIGEST_SIZE], t[SHA256_DIGEST_SIZE];
    for (uint32_t block = 1; out.size() < static_cast<size_t>(ADKLen); ++block) {
        const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                  static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        work = inner;
        SHA256_Update(&work, Ptr(ASalt), ASalt.size());
        SHA256_Update(&work, index, sizeof index);
        SHA256_Final(u, &work);
        work = outer;
        SHA256_Update(&work, u, sizeof u);
        SHA256_Final(u, &work);
        std::memcpy(t, u, sizeof t);
        for (int32_t j = 2; j <= AIterations; ++j) {
            work = inner;
            SHA256_Update(&work, u, sizeof u);
            SHA256_Final(u, &work);
            work = outer;
            SHA256_Update(&work, u, sizeof u);
            SHA256_Final(u, &work);
            for (size_t i = 0; i < sizeof t; ++i)
                t[i] ^= u[i];
        }
        out.insert(out.end(), t, t + sizeof t);
    }
    out.resize(static_cast<size_t>(ADKLen));
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(&work, sizeof work);
    return out;
}

void AES256ExpandKey(const TBytes& Key, TAES256Key& RK)
{
    if (Key.size() != AES256_KEY_SIZE)
        throw std::invalid_argument(ErrAESKey);
    for (int i = 0; i < 8; ++i)
        RK.Words[i] = (uint32_t{Key[4 * i]} << 24) | (uint32_t{Key[4 * i + 1]} << 16) |
                      (uint32_t{Key[4 * i + 2]} << 8) | uint32_t{Key[4 * i + 3]};
    for (int i = 8; i < 60; ++i) {
        uint32_t temp = RK.Words[i - 1];
        if (i % 8 == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t{RCon[i / 8]} << 24);
        else if (i % 8 == 4)
            temp = SubWord(temp);
        RK.Words[i] = RK.Words[i - 8] ^ temp;
    }
}

void AES256EncryptBlock(const TAES256Key& RK, const TBlock128& InBlock, TBlock128& OutBlock)
{
    TBlock128 state = InBlock;
    AddRoundKey(state, RK, 0);
    for (int round = 1; round < 14; ++round) {
        SubBytes(state);
        ShiftRows(state);
        MixColumns(state);
        AddRoundKey(state, RK, round);
    }
    SubBytes(state);
    ShiftRows(state);
    AddRoundKey(state, RK, 14);
    OutBlock = state;
}

TBytes GCMEncrypt(const TBytes& AKey, const TBytes& AIV, const TBytes& AAAD, const TBytes& APlain)
{
    TCipherCtx ctx = SetupGCM(AKey, AIV, true);
    TBytes out(APlain.size() + GCM_TAG_SIZE);
    int len = 0, finalLen = 0;
    if (!FeedAAD(ctx.get(), AAAD) ||
        (!APlain.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &len, APlain.data(), Len(APlain)) != 1) ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + len, &finalLen) != 1 ||
        static_cast<size_t>(len + finalLen) != APlain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, GCM_TAG_SIZE, out.data() + APlain.size()) != 1)
        ThrowLibcrypto("AES-256-GCM encryption");
    return out;
}

bool GCMDecrypt(const TBytes& AKey, const TBytes& AIV, const TBytes& AAAD, const TBytes& ACipherTag, TBytes& APlain)
{
    APlain.clear();
    if (AIV.size() != GCM_IV_SIZE || ACipherTag.size() < GCM_TAG_SIZE ||
        ACipherTag.size() - GCM_TAG_SIZE > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    TCipherCtx ctx = SetupGCM(AKey, AIV, false);
    size_t cipherLen = ACipherTag.size() - GCM_TAG_SIZE;
    // libcrypto decrypts before it checks the tag, so the plaintext stays in this buffer until the tag
    // verified (compared in constant time by EVP_DecryptFinal_ex) and is wiped otherwise.
    TBytes plain(cipherLen);
    TBytes tag(ACipherTag.end() - GCM_TAG_SIZE, ACipherTag.end());
    int len = 0, finalLen = 0;
    bool ok = FeedAAD(ctx.get(), AAAD) &&
              (cipherLen == 0 ||
               EVP_CipherUpdate(ctx.get(), plain.data(), &len, ACipherTag.data(), static_cast<int>(cipherLen)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, GCM_TAG_SIZE, tag.data()) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), plain.data() + len, &finalLen) == 1 &&
              static_cast<size_t>(len + finalLen) == cipherLen;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return false;
    }
    APlain = std::move(plain);
    return true;
}
