#include "core/base/uJsonLayout.h"

#include "core/base/uUtf8.h"

#include <nlohmann/json.hpp>

#include <cstdio>

void AppendJsonString(std::string& AOut, const std::string& AText)
{
    AOut += '"';
    const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
    size_t n = AText.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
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
                    AOut += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(s, i, n);
        if (len > 0) {
            AOut.append(AText, i, len);
            i += len;
        } else {
            AOut += "\xEF\xBF\xBD";
            ++i;
        }
    }
    AOut += '"';
}

void TJsonLayoutWriter::Open(char ABracket)
{
    FOut += ABracket;
    FOut += "\r\n";
    ++FLevel;
    FFirst = true;
}

void TJsonLayoutWriter::Close(char ABracket)
{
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
        FOut += AValue.dump();
    }
}

void TJsonLayoutWriter::Separate()
{
    if (!FFirst)
        FOut += ",\r\n";
    FFirst = false;
    Indent();
}
