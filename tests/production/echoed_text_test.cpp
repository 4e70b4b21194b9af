#include "production/echoed_text.h"

#include <gtest/gtest.h>

namespace {

using kt::production::Echoed;

TEST(Echoed, ShortValuesComeBackWholeLongOnesAreCutAtWholeCharacters) {
    EXPECT_EQ(Echoed(""), "");
    EXPECT_EQ(Echoed(std::string(80, 'a')), std::string(80, 'a'));
    EXPECT_EQ(Echoed(std::string(81, 'a')), std::string(80, 'a') + "…");
    // 100 two-byte characters: 80 of them stay, no byte of the 81st.
    std::string umlauts;
    for (int i = 0; i < 100; ++i)
        umlauts += "ä";
    EXPECT_EQ(Echoed(umlauts), umlauts.substr(0, 160) + "…");
    EXPECT_EQ(Echoed(std::string(79, 'a') + "€x"), std::string(79, 'a') + "€…");
}

} // namespace
