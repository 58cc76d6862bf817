#include "core/ssh/uRemoteText.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace {

// Closes the iconv descriptor of one thread at its end.
class TIconv
{
public:
    TIconv() : FCd(::iconv_open("UTF-8", "WINDOWS-1252")) {}
    ~TIconv()
    {
        if (FCd != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(FCd);
    }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    iconv_t Get() const { return FCd; }

private:
    iconv_t FCd;
};

void AppendLatin1(std::string& AOut, unsigned char AByte)
{
    AOut += static_cast<char>(0xC0 | (AByte >> 6));
    AOut += static_cast<char>(0x80 | (AByte & 0x3F));
}

// Windows-1252 to UTF-8. The five bytes that code page leaves undefined become the C1 control characters of
// the same value, as Windows itself decodes them, so no byte is lost.
std::string DecodeWindows1252(std::string_view ABytes)
{
    thread_local TIconv conv;
    std::string out;
    if (conv.Get() == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : ABytes)
            c < 0x80 ? void(out += static_cast<char>(c)) : AppendLatin1(out, c);
        return out;
    }
    ::iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    out.resize(ABytes.size() * 3 + 4);
    char* in = const_cast<char*>(ABytes.data());
    size_t inLeft = ABytes.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0) {
        if (::iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ || dstLeft < 2)
            break;
        unsigned char c = static_cast<unsigned char>(*in);
        *dst++ = static_cast<char>(0xC0 | (c >> 6));
        *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        dstLeft -= 2;
        ++in;
        --inLeft;
    }
    out.resize(out.size() - dstLeft);
    return out;
}

} // namespace

size_t Utf8SequenceLength(unsigned char ALead)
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

bool LooksLikeUtf8(std::string_view ABytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(ABytes.data());
    size_t n = ABytes.size();
    size_t i = 0;
    while (i < n) {
        // Plain ASCII is the usual case: step over eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        unsigned char lead = p[i];
        size_t len = Utf8SequenceLength(lead);
        if (len == 0)
            return false;
        if (len == 1) {
            ++i;
            continue;
        }
        if (i + len > n)
            return false;
        uint32_t cp = lead & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false;
        i += len;
    }
    return true;
}

std::string RemoteBytesToStr(std::string_view ABytes)
{
    if (ABytes.empty())
        return {};
    if (LooksLikeUtf8(ABytes))
        return std::string(ABytes);
    std::string decoded = DecodeWindows1252(ABytes);
    return decoded.empty() ? std::string(ABytes) : decoded;
}

std::string_view WithoutLineEnd(std::string_view ABytes)
{
    while (!ABytes.empty() && (ABytes.back() == '\r' || ABytes.back() == '\n'))
        ABytes.remove_suffix(1);
    return ABytes;
}

std::string LineToStr(std::string_view ABytes)
{
    return RemoteBytesToStr(WithoutLineEnd(ABytes));
}
