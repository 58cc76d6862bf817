/*
 * Writes JSON text in a fixed layout. The writer tracks a nesting level for indentation and a
 * first-item flag that decides whether a comma and line break come before the next member. Open
 * and Close must pair, and every member or element goes through Separate. Strings are escaped by
 * copying runs of plain bytes at once and handling each other byte singly.
 */
#include "core/base/uJsonLayout.h"

#include "core/base/uUtf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>

size_t PlainJsonRunEnd(const unsigned char* AText, size_t AAt, size_t ALength)
{
    size_t i = AAt;
    while (i < ALength) {
        const unsigned char c = AText[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        // A byte at or above 0x80 takes its whole sequence; a zero length from Utf8SequenceLength,
        // like a control byte, quote or backslash, ends the run.
        const size_t len = c >= 0x80 ? Utf8SequenceLength(AText, i, ALength) : 0;
        if (len == 0)
            break;
        i += len;
    }
    return i;
}

void AppendJsonString(std::string& AOut, const std::string& AText)
{
    AOut += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    const size_t n = AText.size();
    // Bytes that stand as they are go out in runs: a large settings file is mostly such text.
    size_t run = 0;
    for (;;) {
        const size_t i = PlainJsonRunEnd(s, run, n);
        AOut.append(AText, run, i - run);
        if (i == n)
            break;
        const unsigned char c = s[i];
        switch (c) {
        case '"':
            AOut += "\\\"";
            break;
        case '\\':
            AOut += "\\\\";
            break;
        case '\b':
            AOut += "\\b";
            break;
        case '\f':
            AOut += "\\f";
            break;
        case '\n':
            AOut += "\\n";
            break;
        case '\r':
            AOut += "\\r";
            break;
        case '\t':
            AOut += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                AOut += buf;
            } else {
                AOut += "\xEF\xBF\xBD";
            }
        }
        run = i + 1;
    }
    AOut += '"';
}

void TJsonLayoutWriter::Open(char ABracket)
{
    FOut += ABracket;
    FOut += "\r\n";
    ++FLevel;
    // The first item after an opening bracket gets no leading comma.
    FFirst = true;
}

void TJsonLayoutWriter::Close(char ABracket)
{
    // The closing bracket goes on its own line at the outer level's indent, and the next sibling
    // will need a comma.
    FOut += "\r\n";
    --FLevel;
    Indent();
    FOut += ABracket;
    FFirst = false;
}

void TJsonLayoutWriter::Name(const char* AName)
{
    Separate();
    FOut += '"';
    FOut += AName;
    FOut += "\" : ";
}

void TJsonLayoutWriter::Int(const char* AName, int32_t AValue)
{
    Name(AName);
    FOut += std::to_string(AValue);
}

void TJsonLayoutWriter::Bool(const char* AName, bool AValue)
{
    Name(AName);
    FOut += AValue ? "true" : "false";
}

void TJsonLayoutWriter::Value(const std::string& AName, const TJson& AValue)
{
    Separate();
    AppendJsonString(FOut, AName);
    FOut += " : ";
    AppendValue(AValue);
}

void TJsonLayoutWriter::AppendValue(const TJson& AValue)
{
    if (AValue.is_string()) {
        AppendJsonString(FOut, AValue.get_ref<const std::string&>());
    } else if (AValue.is_array()) {
        // Empty containers stay inline as [] or {} instead of an opened and closed pair.
        if (AValue.empty()) {
            FOut += "[]";
            return;
        }
        Open('[');
        for (const auto& e : AValue) {
            Element();
            AppendValue(e);
        }
        Close(']');
    } else if (AValue.is_object()) {
        if (AValue.empty()) {
            FOut += "{}";
            return;
        }
        Open('{');
        for (auto it = AValue.begin(); it != AValue.end(); ++it) {
            Separate();
            AppendJsonString(FOut, it.key());
            FOut += " : ";
            AppendValue(it.value());
        }
        Close('}');
    } else {
        // Numbers, booleans and null use the library's own dump.
        FOut += AValue.dump();
    }
}

void TJsonLayoutWriter::Separate()
{
    // Example: after a member FFirst is false, so the next one starts with ',\r\n' before its
    // indent.
    if (!FFirst)
        FOut += ",\r\n";
    FFirst = false;
    Indent();
}
