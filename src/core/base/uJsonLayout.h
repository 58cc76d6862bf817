// The settings file's exact layout, written straight from values: one member or element per line, 2-space
// indent, "name" : value, CR LF line ends.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

using TJson = nlohmann::ordered_json;

// Writes AText as a JSON string. Bytes that are not valid UTF-8 become U+FFFD so the file always parses again.
void AppendJsonString(std::string& AOut, const std::string& AText);
// Where the run of bytes from AAt ends that a JSON string holds as they are: printable ASCII but the quote and the
// backslash, and valid UTF-8. AText[result] (when result < ALength) is a byte that needs an escape, a replacement or
// ends the string.
size_t PlainJsonRunEnd(const unsigned char* AText, size_t AAt, size_t ALength);

class TJsonLayoutWriter
{
public:
    explicit TJsonLayoutWriter(std::string& AOut) : FOut(AOut) {}

    void Open(char ABracket);
    void Close(char ABracket);
    void Name(const char* AName);
    void Element() { Separate(); }
    void Str(const char* AName, const std::string& AValue)
    {
        Name(AName);
        AppendJsonString(FOut, AValue);
    }
    void Int(const char* AName, int32_t AValue);
    void Bool(const char* AName, bool AValue);
    // Any JSON value in the same layout (a member this version does not know, kept as the file had it).
    void Value(const std::string& AName, const TJson& AValue);
    // An empty list stays on its member's line as "[]".
    template <typename TList, typename TWriteItem> void Array(const char* AName, const TList& AList, TWriteItem AWrite)
    {
        Name(AName);
        if (AList.begin() == AList.end()) {
            FOut += "[]";
            return;
        }
        Open('[');
        for (const auto& item : AList) {
            Element();
            AWrite(item);
        }
        Close(']');
    }
    std::string& Out() { return FOut; }

private:
    void Separate();
    void Indent() { FOut.append(static_cast<size_t>(FLevel) * 2, ' '); }
    void AppendValue(const TJson& AValue);

    std::string& FOut;
    int FLevel = 0;
    bool FFirst = true;
};
