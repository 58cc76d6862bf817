// The cryptographic building blocks of the backup file: SHA-256, HMAC-SHA-256, PBKDF2-HMAC-SHA256, the AES-256
// block cipher (encryption direction) and AES-256-GCM with a 96-bit IV and a 128-bit tag. Pure functions over
// byte arrays; safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using TBytes = std::vector<uint8_t>;

inline constexpr int SHA256_DIGEST_SIZE = 32;
inline constexpr int AES256_KEY_SIZE = 32;
inline constexpr int GCM_IV_SIZE = 12;
inline constexpr int GCM_TAG_SIZE = 16;

using TSHA256Digest = std::array<uint8_t, SHA256_DIGEST_SIZE>;
// One AES block; as a cipher state it is column-major (byte 4 x column + row).
using TBlock128 = std::array<uint8_t, 16>;

// The expanded AES-256 key: 15 round keys of 4 words; word i < 8 is key bytes 4i..4i+3 read big-endian.
struct TAES256Key
{
    std::array<uint32_t, 60> Words{};
};

TSHA256Digest SHA256(const TBytes& AData);

// HMAC (block size 64) of AData under AKey; keys longer than 64 bytes are replaced by their digest.
TSHA256Digest HMACSHA256(const TBytes& AKey, const TBytes& AData);

// Exactly ADKLen derived bytes (none when ADKLen <= 0). Throws std::invalid_argument when AIterations < 1,
// checked before anything else.
TBytes PBKDF2_HMAC_SHA256(const TBytes& APassword, const TBytes& ASalt, int32_t AIterations, int32_t ADKLen);

// Throws std::invalid_argument unless Key is 32 bytes.
void AES256ExpandKey(const TBytes& Key, TAES256Key& RK);
void AES256EncryptBlock(const TAES256Key& RK, const TBlock128& InBlock, TBlock128& OutBlock);

// Ciphertext (as long as APlain) followed by the 16-byte tag. Throws std::invalid_argument when the key is not
// 32 bytes or, after that check, when the IV is not 12 bytes.
TBytes GCMEncrypt(const TBytes& AKey, const TBytes& AIV, const TBytes& AAAD, const TBytes& APlain);

// True when the tag verifies; only then APlain holds the plaintext, otherwise it is empty. A wrong IV length or
// an input shorter than a tag is false, not an error; only a key that is not 32 bytes throws.
[[nodiscard]] bool GCMDecrypt(const TBytes& AKey, const TBytes& AIV, const TBytes& AAAD, const TBytes& ACipherTag,
                              TBytes& APlain);
