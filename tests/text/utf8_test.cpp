#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kt::text {
namespace {

TEST(PrintableText, IsValidUtf8WithoutControls) {
    for (const char* good : {"", "bench-1", "<script>alert(1)</script>", "\"q\" 'b'", "Prüf",
                             "\xE2\x82\xAC", "\xF0\x9F\x94\xA7"})
        EXPECT_TRUE(IsPrintableText(good)) << good;
    for (const char* bad : {"\t", "a\x7F", "\xC2\x85",         // C1 control (NEL)
                            "\xE2\x80\xA8",                     // line separator
                            "\xC0\xAF",                         // overlong '/'
                            "\xED\xA0\x80",                     // a surrogate
                            "\xF4\x90\x80\x80",                 // beyond U+10FFFF
                            "\xE2\x82", "\x80", "\xFF"})
        EXPECT_FALSE(IsPrintableText(bad)) << bad;
}

TEST(NextCodePoint, StepsOverWholeCharactersAndStopsAtBrokenOnes) {
    const std::string text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\xA7\xE2\x82";
    std::size_t at = 0;
    EXPECT_EQ(NextCodePoint(text, at), U'a');
    EXPECT_EQ(NextCodePoint(text, at), U'\u00FC');
    EXPECT_EQ(NextCodePoint(text, at), U'\u20AC');
    EXPECT_EQ(NextCodePoint(text, at), U'\U0001F527');
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(NextCodePoint(text, at), std::nullopt) << "a character cut at the end";
    EXPECT_EQ(at, 10u) << "a broken character leaves the position where it was";
}

} // namespace
} // namespace kt::text
