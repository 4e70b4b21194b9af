#include "programming/register_image.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

using kt::programming::WriteField;

/// The Write controls as plain values, with the defaults of a fresh window.
struct FakeInputs : kt::programming::RegisterInputs {
    std::map<kt::programming::WriteField, std::string> texts{
        {WriteField::Tariff1, "0000000"}, {WriteField::Tariff2, "0000000"},
        {WriteField::Tariff3, "0000000"}, {WriteField::Tariff4, "0000000"},
        {WriteField::Total, "0000000"},   {WriteField::IdMan, "1234"},
        {WriteField::IdSys, "1234567"},   {WriteField::Slope, "11389"}};
    std::array<bool, 5> signs{true, true, true, true, true};
    bool directionB = true;
    std::vector<kt::programming::WriteField> readOrder;
    std::vector<kt::programming::WriteField>
        reportedAfter; // the field read last when a report came

    std::string fieldText(kt::programming::WriteField f) override {
        readOrder.push_back(f);
        return texts.at(f);
    }
    bool signChecked(int row) override { return signs[static_cast<std::size_t>(row)]; }
    bool directionBChecked() override { return directionB; }
    void reportNotANumber() override { reportedAfter.push_back(readOrder.back()); }
};

using Words = std::array<std::uint32_t, 10>;
constexpr Words DefaultWords{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                             0x00001234, 0x01234567, 0x00000000, 0x82011389, 0x00000000};

Words wordsOf(const kt::programming::RegisterImage& image) {
    Words w{};
    for (int i = 0; i < 10; ++i)
        w[static_cast<std::size_t>(i)] = kt::programming::RegisterWord(image, i);
    return w;
}

struct Case {
    const char* name;
    void (*change)(FakeInputs&);
    std::map<int, std::uint32_t> changedWords; // every other word keeps its default
    std::vector<kt::programming::WriteField> reports;
};

class BuildRegImageTable : public testing::TestWithParam<Case> {};

TEST_P(BuildRegImageTable, GivesTheWordsAndReportsInFieldOrder) {
    FakeInputs inputs;
    GetParam().change(inputs);
    kt::programming::RegisterImage image;
    for (auto& word : image)
        word.fill(1); // a build starts from nothing, whatever the last one left
    kt::programming::BuildRegImage(image, inputs);

    Words expected = DefaultWords;
    for (auto [w, value] : GetParam().changedWords)
        expected[static_cast<std::size_t>(w)] = value;
    EXPECT_EQ(wordsOf(image), expected);
    EXPECT_EQ(inputs.reportedAfter, GetParam().reports);
    for (const auto& word : image)
        EXPECT_EQ(word[32], 0) << "cell 32 is never set";
    for (int c = 0; c < 33; ++c)
        EXPECT_EQ(image[10][static_cast<std::size_t>(c)], 0) << "word 10 is never set";
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BuildRegImageTable,
    testing::Values(
        Case{"Defaults", [](FakeInputs&) {}, {}, {}},
        Case{"DirectionA", [](FakeInputs& i) { i.directionB = false; }, {{8, 0x80011389}}, {}},
        Case{"SignsOff",
             [](FakeInputs& i) { i.signs.fill(false); },
             {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
             {}},
        Case{"LeadingZerosChangeNothing",
             [](FakeInputs& i) {
                 i.texts[kt::programming::WriteField::Tariff1] = "1234";
                 i.texts[kt::programming::WriteField::Tariff2] = "0001234";
             },
             {{0, 0xF0001234}, {1, 0xF0001234}},
             {}},
        Case{"MinusTwelveStoresDigitsRightOfSign",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Tariff1] = "-12"; },
             {{0, 0xF0000012}},
             {kt::programming::WriteField::Tariff1}},
        Case{"BlankThenTwelve",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Tariff3] = " 12"; },
             {{2, 0xF0000012}},
             {WriteField::Tariff3}},
        Case{"HexPrefixStoresDigitsRightOfIt",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::IdSys] = "0x12"; },
             {{6, 0x00000012}},
             {WriteField::IdSys}},
        Case{"HexLetterStoresNothing",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::IdMan] = "$1A"; },
             {{5, 0}},
             {WriteField::IdMan}},
        Case{"EmptySlope",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Slope] = ""; },
             {{8, 0x82000000}},
             {WriteField::Slope}},
        Case{"SlopeOutOfRangeIsStoredAsTyped",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Slope] = "99999"; },
             {{8, 0x82099999}},
             {}},
        Case{"SlopeWithPlus",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Slope] = "+1000"; },
             {{8, 0x82001000}},
             {WriteField::Slope}},
        Case{"TrailingBlankStoresNothing",
             [](FakeInputs& i) { i.texts[kt::programming::WriteField::Total] = "12 "; },
             {{4, 0xF0000000}},
             {WriteField::Total}},
        Case{"TwoFaultyFieldsInOrder",
             [](FakeInputs& i) {
                 i.texts[kt::programming::WriteField::IdSys] = "12a";
                 i.texts[kt::programming::WriteField::Tariff2] = "x";
             },
             {{1, 0xF0000000}, {6, 0}},
             {WriteField::Tariff2, WriteField::IdSys}}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

TEST(BuildRegImage, DefaultsSetFortySixBits) {
    FakeInputs inputs;
    kt::programming::RegisterImage image{};
    kt::programming::BuildRegImage(image, inputs);
    int ones = 0;
    for (int w = 0; w < 10; ++w)
        for (int c = 0; c < 32; ++c)
            ones += image[static_cast<std::size_t>(w)][static_cast<std::size_t>(c)];
    EXPECT_EQ(ones, 46);
}

TEST(BuildRegImage, ReadsEachFieldJustBeforeStoringIt) {
    FakeInputs inputs;
    kt::programming::RegisterImage image{};
    kt::programming::BuildRegImage(image, inputs);
    EXPECT_EQ(inputs.readOrder, (std::vector<kt::programming::WriteField>{
                                    WriteField::Tariff1, WriteField::Tariff2, WriteField::Tariff3,
                                    WriteField::Tariff4, WriteField::Total, WriteField::IdMan,
                                    WriteField::IdSys, WriteField::Slope}));
}

TEST(StoreDigits, OnlySetsCellsAndStaysInsideItsWord) {
    kt::programming::RegisterImage image{};
    image[3].fill(1);
    // Leaves nibbles above the text alone and never clears a cell.
    EXPECT_TRUE(kt::programming::StoreDigits(image, "0", 3, 0));
    EXPECT_EQ(kt::programming::RegisterWord(image, 3), 0xFFFFFFFFu);

    // A text longer than the word's room writes nothing past cell 31.
    EXPECT_TRUE(kt::programming::StoreDigits(image, "999999999", 4, 0));
    EXPECT_EQ(kt::programming::RegisterWord(image, 4), 0x99999999u);
    EXPECT_EQ(image[4][32], 0);
    EXPECT_EQ(kt::programming::RegisterWord(image, 5), 0u);
}

} // namespace
