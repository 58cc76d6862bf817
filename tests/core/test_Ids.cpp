// Ids of saved items and the scrambling of saved secrets.
#include "core/profile/uIds.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <string>

namespace {

TEST(Obfuscation, RoundTripsUtf8AndRejectsOddLength)
{
    // Cases cover one byte, multibyte UTF-8, an odd length of 33 and an embedded NUL, which the
    // explicit length of 8 keeps in the string.
    const std::string texts[] = {"a", "password", "\xE2\x82\xAC uro \xF0\x9F\x94\x91", std::string(33, 'z'),
                                 std::string("nul\0byte", 8)};
    for (const auto& t : texts) {
        std::string s = Obfuscate(t);
        // Each input byte becomes two uppercase hex digits, so "password" (8 bytes) gives 16
        // characters.
        EXPECT_EQ(s.size(), t.size() * 2);
        EXPECT_TRUE(std::regex_match(s, std::regex("[0-9A-F]*")));
        EXPECT_EQ(Deobfuscate(s), t);
        std::string lower = s;
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Decoding accepts lowercase digits as well.
        EXPECT_EQ(Deobfuscate(lower), t);
    }
    EXPECT_EQ(Obfuscate(""), "");
    EXPECT_EQ(Deobfuscate(""), "");
    // An odd count of digits cannot be split into bytes, so it decodes to an empty string.
    EXPECT_EQ(Deobfuscate("ABC"), "");
    // A value with a character that is not a hex digit is no scrambled value at all.
    std::string out = "left over";
    EXPECT_FALSE(Deobfuscate("zz", out));
    EXPECT_EQ(out, "");
    // Two valid digits and then "G1": the length is even, so only the non-hex G causes the
    // failure.
    EXPECT_FALSE(Deobfuscate(Obfuscate("ab").substr(0, 2) + "G1", out));
    EXPECT_FALSE(Deobfuscate("ABC", out));
    EXPECT_TRUE(Deobfuscate("", out));
    EXPECT_TRUE(Deobfuscate(Obfuscate("ok"), out));
    EXPECT_EQ(out, "ok");
}

TEST(Ids, AreVersion4GuidsInUpperCase)
{
    std::set<std::string> seen;
    // The fixed 4 and the [89AB] digit are the version and variant fields.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        std::string id = NewId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
