/*
 * Checks and repairs UTF-8 text. Utf8SequenceLength decodes one multi-byte sequence and rejects
 * stray bytes, overlong forms, surrogates, truncated sequences and values above U+10FFFF.
 * IsValidUtf8 and ReplaceInvalidUtf8 step over ASCII bytes themselves and call it for every other
 * byte. Utf8LeadLength looks only at a lead byte and checks nothing after it.
 */
#include "core/base/uUtf8.h"

#include <cstdint>
#include <cstring>

size_t Utf8SequenceLength(const unsigned char* AText, size_t AAt, size_t ALength)
{
    const unsigned char c = AText[AAt];
    size_t len = 0;
    uint32_t cp = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and leads
    // of 0xF5 and above could only encode values past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    }
    if (len == 0 || AAt + len > ALength)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((AText[AAt + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (AText[AAt + k] & 0x3F);
    }
    // The decoded value catches what the lead byte alone cannot. E0 80 80 decodes to 0, which is
    // below 0x800 and so overlong. ED A0 80 decodes to 0xD800, a surrogate. Both give 0.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

std::string ReplaceInvalidUtf8(std::string_view AText, bool& AChanged)
{
    AChanged = false;
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    std::string out;
    size_t i = 0;
    size_t copied = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(s, i, n);
        if (len > 0) {
            i += len;
            continue;
        }
        // Nothing is copied until the first bad byte, so valid input costs no output building and
        // is returned whole at the end.
        if (!AChanged) {
            out.reserve(n + 16);
            AChanged = true;
        }
        out.append(AText.substr(copied, i - copied));
        out += "\xEF\xBF\xBD";
        // Each bad byte becomes one U+FFFD, and the scan resumes at the very next byte. For
        // example, C3 28 gives U+FFFD followed by '('.
        copied = ++i;
    }
    if (!AChanged)
        return std::string(AText);
    out.append(AText.substr(copied));
    return out;
}

// Continuation bytes and 0xC0 or 0xC1 give 0. Unlike Utf8SequenceLength, this takes 0xF5 to 0xFF
// as 4 and reads no following bytes.
size_t Utf8LeadLength(unsigned char ALead)
{
    if (ALead < 0x80)
        return 1;
    if (ALead >= 0xF0)
        return 4;
    if (ALead >= 0xE0)
        return 3;
    if (ALead >= 0xC2)
        return 2;
    return 0;
}

bool IsValidUtf8(std::string_view AText)
{
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    for (size_t i = 0; i < n;) {
        // Command output is mostly ASCII: step over eight bytes at a time.
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, s + i, 8);
            // A zero under the mask means no byte has its top bit set, so all eight bytes are
            // ASCII. memcpy makes the unaligned load well defined.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(s, i, n);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}
