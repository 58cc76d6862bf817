/*
 * Converts between bytes and standard-alphabet Base64. Decoding gathers 6-bit values in a bit
 * buffer and sends out a byte whenever eight bits are ready. Encoding packs three bytes into 24
 * bits and splits them into four letters.
 */
#include "core/base/uBase64.h"

#include <openssl/crypto.h>

#include <cstdint>

std::string Base64DecodeLenient(const std::string& AText)
{
    auto value = [](unsigned char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string out;
    // Four characters carry three bytes; the extra three make room for a trailing partial group.
    out.reserve(AText.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : AText) {
        int v = value(c);
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // Example: after 'T' and 'W' the buffer holds 12 bits, so one byte is taken from its top 8
        // and 4 bits stay for the next letter.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The text may be a private key: leave none of it behind on the stack.
    OPENSSL_cleanse(&acc, sizeof acc);
    return out;
}

std::string Base64Encode(const std::string& ABytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((ABytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < ABytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(ABytes[i])) << 16) | (uint32_t(uint8_t(ABytes[i + 1])) << 8) |
                           uint32_t(uint8_t(ABytes[i + 2]));
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += Alphabet[v & 63];
    }
    // One leftover byte gives two letters and '=='; two leftover bytes give three letters and '='.
    if (i < ABytes.size()) {
        const bool two = i + 1 < ABytes.size();
        const uint32_t v = (uint32_t(uint8_t(ABytes[i])) << 16) | (two ? uint32_t(uint8_t(ABytes[i + 1])) << 8 : 0);
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += two ? Alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
