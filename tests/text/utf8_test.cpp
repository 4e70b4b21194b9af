#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kt::text {
namespace {

TEST(PrintableText, IsValidUtf8WithoutControls) {
    for (const char* good : {"", "bench-1", "<script>alert(1)</script>", "\"q\" 'b'", "Prüf",
                             "\xE2\x82\xAC", "\xF0\x9F\x94\xA7"})
        EXPECT_TRUE(IsPrintableText(good)) << good;
    for (const char* bad : {"\t", "a\x7F", "\xC2\x85", // C1 control (NEL)
                            "\xE2\x80\xA8",            // line separator
                            "\xC0\xAF",                // overlong '/'
                            "\xED\xA0\x80",            // a surrogate
                            "\xF4\x90\x80\x80",        // beyond U+10FFFF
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

TEST(CheckName, RefusesWhatWouldHideOrReorderTheName) {
    struct Case {
        std::string text;
        NameFault fault;
        char32_t character;
    };
    const Case cases[] = {
        {"bench-1", NameFault::none, 0},
        {"Pr\xC3\xBC"
         "fplatz \xE2\x82\xAC \xF0\x9F\x94\xA7",
         NameFault::none, 0},
        {"\xD8\xA7\xD9\x84\xD8\xAE\xD8\xB7", NameFault::none,
         0}, // Arabic letters: direction by itself, no control
        {"", NameFault::empty, 0},
        {"bench-\xE2\x80\xAE"
         "1",
         NameFault::invisible, 0x202E}, // right-to-left override
        {"\xE2\x80\xAA"
         "a",
         NameFault::invisible, 0x202A}, // left-to-right embedding
        {"a\xE2\x81\xA6"
         "b",
         NameFault::invisible, 0x2066},                  // left-to-right isolate
        {"a\xE2\x81\xA9", NameFault::invisible, 0x2069}, // pop directional isolate
        {"a\xE2\x80\x8B"
         "b",
         NameFault::invisible, 0x200B}, // zero-width space
        {"a\xE2\x80\x8D"
         "b",
         NameFault::invisible, 0x200D}, // zero-width joiner
        {"\xEF\xBB\xBF"
         "a",
         NameFault::invisible, 0xFEFF}, // byte order mark
        {"a\xC2\xAD"
         "b",
         NameFault::invisible, 0xAD},                         // soft hyphen
        {"a\xF3\xA0\x80\x81", NameFault::invisible, 0xE0001}, // language tag
        {"a\tb", NameFault::control, U'\t'},
        {"a\xE2\x80\xA8", NameFault::control, 0x2028},
        {"\xC3", NameFault::notUtf8, 0},
        {std::string(17, 'a'), NameFault::tooLong, 0},
        {"\xE2\x80\xAE" + std::string(17, 'a'), NameFault::invisible, 0x202E},
    };
    for (const auto& c : cases) {
        const auto check = CheckName(c.text, 16);
        EXPECT_EQ(check.fault, c.fault) << c.text;
        EXPECT_EQ(check.character, c.character) << c.text;
    }
    // Around the ranges: the neighbours of the format characters are fine.
    for (const char32_t neighbour : {0xACu, 0xAEu, 0x61Bu, 0x2065u, 0x2070u, 0xFEFEu, 0xE0080u})
        EXPECT_FALSE(IsInvisibleFormatting(neighbour)) << CodePointName(neighbour);
    EXPECT_EQ(CodePointName(0x202E), "U+202E");
    EXPECT_EQ(CodePointName(0xE0001), "U+E0001");
}

} // namespace
} // namespace kt::text
