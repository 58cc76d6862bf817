// A fast scanner for JSON text as the settings file has it, feeding a SAX handler the very events the JSON library's
// parser would. It takes only what it is sure of: at anything else (a \u escape, a number with a fraction or an
// exponent or of many digits, bytes that are not UTF-8, any syntax error) it gives up, and the caller hands the whole
// text to the library instead. The library stays the judge of every text that is not plain.
#pragma once

#include "core/base/uJsonLayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum TPlainScan
{
    psDone,    // the text was one value, every event delivered
    psStopped, // the handler refused an event (the library would have delivered it too)
    psUnsure,  // the text is not plain: events may have been delivered, the library must read it again
};

class TPlainJsonScanner
{
public:
    explicit TPlainJsonScanner(std::string_view AText) : FText(AText) {}

    template <typename TSax> TPlainScan Scan(TSax& ASax)
    {
        std::vector<char> open; // '{' or '[' for each container the value being read sits in
        for (;;) {
            // A value is expected here.
            SkipSpace();
            if (FAt >= FText.size())
                return psUnsure;
            const char c = FText[FAt];
            if (c == '{' || c == '[') {
                ++FAt;
                const bool object = c == '{';
                if (!(object ? ASax.start_object(NoSize) : ASax.start_array(NoSize)))
                    return psStopped;
                SkipSpace();
                if (At(object ? '}' : ']')) {
                    ++FAt;
                    if (!(object ? ASax.end_object() : ASax.end_array()))
                        return psStopped;
                } else {
                    open.push_back(c);
                    if (object) {
                        if (const TPlainScan key = Key(ASax); key != psDone)
                            return key;
                    }
                    continue;
                }
            } else if (const TPlainScan scalar = Scalar(ASax); scalar != psDone) {
                return scalar;
            }
            // A value is complete: what follows closes containers or separates the next member or element.
            for (;;) {
                SkipSpace();
                if (open.empty())
                    return FAt == FText.size() ? psDone : psUnsure;
                const bool object = open.back() == '{';
                if (At(',')) {
                    ++FAt;
                    if (object) {
                        if (const TPlainScan key = Key(ASax); key != psDone)
                            return key;
                    }
                    break;
                }
                if (!At(object ? '}' : ']'))
                    return psUnsure;
                ++FAt;
                open.pop_back();
                if (!(object ? ASax.end_object() : ASax.end_array()))
                    return psStopped;
            }
        }
    }

private:
    static constexpr size_t NoSize = static_cast<size_t>(-1);
    // More digits could leave the range of a 64-bit integer, which the library reads as a floating-point number.
    static constexpr size_t MaxDigits = 18;

    bool At(char AChar) const { return FAt < FText.size() && FText[FAt] == AChar; }

    void SkipSpace()
    {
        while (FAt < FText.size()) {
            const char c = FText[FAt];
            if (c != ' ' && c != '\r' && c != '\n' && c != '\t')
                return;
            ++FAt;
        }
    }

    // A member's name and the colon after it.
    template <typename TSax> TPlainScan Key(TSax& ASax)
    {
        SkipSpace();
        if (!At('"') || !String())
            return psUnsure;
        if (!ASax.key(FString))
            return psStopped;
        SkipSpace();
        if (!At(':'))
            return psUnsure;
        ++FAt;
        return psDone;
    }

    template <typename TSax> TPlainScan Scalar(TSax& ASax)
    {
        const char c = FText[FAt];
        if (c == '"') {
            if (!String())
                return psUnsure;
            return ASax.string(FString) ? psDone : psStopped;
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return Number(ASax);
        using namespace std::string_view_literals;
        for (const std::string_view literal : {"true"sv, "false"sv, "null"sv})
            if (FText.substr(FAt, literal.size()) == literal) {
                FAt += literal.size();
                const bool taken = literal == "null" ? ASax.null() : ASax.boolean(literal == "true");
                return taken ? psDone : psStopped;
            }
        return psUnsure;
    }

    template <typename TSax> TPlainScan Number(TSax& ASax)
    {
        const bool negative = FText[FAt] == '-';
        if (negative)
            ++FAt;
        const size_t first = FAt;
        uint64_t value = 0;
        while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9')
            value = value * 10 + static_cast<uint64_t>(FText[FAt++] - '0');
        const size_t digits = FAt - first;
        if (digits == 0 || digits > MaxDigits || (digits > 1 && FText[first] == '0') || At('.') || At('e') || At('E'))
            return psUnsure;
        const bool taken = negative ? ASax.number_integer(-static_cast<int64_t>(value)) : ASax.number_unsigned(value);
        return taken ? psDone : psStopped;
    }

    // The string at FAt into FString; false when it is not plain.
    bool String()
    {
        FString.clear();
        const auto* s = reinterpret_cast<const unsigned char*>(FText.data());
        const size_t n = FText.size();
        size_t run = FAt + 1;
        for (;;) {
            const size_t i = PlainJsonRunEnd(s, run, n);
            if (i >= n)
                return false;
            const unsigned char c = s[i];
            FString.append(FText.data() + run, i - run);
            if (c == '"') {
                FAt = i + 1;
                return true;
            }
            if (c != '\\' || i + 1 >= n)
                return false; // a control character or a byte that is not UTF-8
            const char escaped = Unescaped(FText[i + 1]);
            if (!escaped)
                return false;
            FString += escaped;
            run = i + 2;
        }
    }

    // The character a one-letter escape stands for; 0 for \u and anything that is no escape.
    static char Unescaped(char ALetter)
    {
        switch (ALetter) {
        case '"':
        case '\\':
        case '/':
            return ALetter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
        }
    }

    std::string_view FText;
    size_t FAt = 0;
    std::string FString;
};
