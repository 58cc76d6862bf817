/*
 * Turns the bytes a server sends into UTF-8. RemoteBytesToStr returns valid UTF-8 as it is and
 * decodes anything else as Windows-1252 through an iconv descriptor held once per thread. Bytes
 * iconv refuses, or every byte when the descriptor could not be opened, become the Unicode
 * character of the same value as two UTF-8 bytes. WithoutLineEnd trims CR and LF bytes from the
 * end, and LineToStr applies both steps to one line.
 */
#include "core/ssh/uRemoteText.h"

#include "core/base/uUtf8.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace {

// Closes the iconv descriptor of one thread at its end.
class TIconv
{
public:
    // iconv_open gives (iconv_t)-1 on failure; the destructor and the decoder check for it.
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
    // A byte from 0x80 to 0xFF as the two-byte UTF-8 form of the same code point: 0xE9 gives 0xC3
    // 0xA9.
    AOut += static_cast<char>(0xC0 | (AByte >> 6));
    AOut += static_cast<char>(0x80 | (AByte & 0x3F));
}

// Windows-1252 to UTF-8. The five bytes that code page leaves undefined become the C1 control characters of
// the same value, as Windows itself decodes them, so no byte is lost.
std::string DecodeWindows1252(std::string_view ABytes)
{
    // One descriptor per thread, as an iconv descriptor carries conversion state and is opened
    // only once.
    thread_local TIconv conv;
    std::string out;
    if (conv.Get() == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : ABytes)
            c < 0x80 ? void(out += static_cast<char>(c)) : AppendLatin1(out, c);
        return out;
    }
    ::iconv(conv.Get(), nullptr, nullptr, nullptr, nullptr);
    // Room for three UTF-8 bytes per input byte, the most one Windows-1252 character needs.
    out.resize(ABytes.size() * 3 + 4);
    char* in = const_cast<char*>(ABytes.data());
    size_t inLeft = ABytes.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0) {
        // A return other than -1 means all input was converted.
        if (::iconv(conv.Get(), &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            break;
        // Any failure but a refused byte, or too little room for two more bytes, ends the loop
        // with what was converted so far.
        if (errno != EILSEQ || dstLeft < 2)
            break;
        unsigned char c = static_cast<unsigned char>(*in);
        *dst++ = static_cast<char>(0xC0 | (c >> 6));
        *dst++ = static_cast<char>(0x80 | (c & 0x3F));
        dstLeft -= 2;
        ++in;
        --inLeft;
    }
    // Trims the room not written.
    out.resize(out.size() - dstLeft);
    return out;
}

} // namespace

std::string RemoteBytesToStr(std::string_view ABytes)
{
    if (ABytes.empty())
        return {};
    if (IsValidUtf8(ABytes))
        return std::string(ABytes);
    std::string decoded = DecodeWindows1252(ABytes);
    // An empty result from non-empty input means nothing was decoded, so the raw bytes are
    // returned instead.
    return decoded.empty() ? std::string(ABytes) : decoded;
}

std::string_view WithoutLineEnd(std::string_view ABytes)
{
    // Any mix is removed: "ok\r\n\n" gives "ok".
    while (!ABytes.empty() && (ABytes.back() == '\r' || ABytes.back() == '\n'))
        ABytes.remove_suffix(1);
    return ABytes;
}

std::string LineToStr(std::string_view ABytes)
{
    return RemoteBytesToStr(WithoutLineEnd(ABytes));
}
