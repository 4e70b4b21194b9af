// The trace reader on what is not the tool's own trace: other time scales,
// files that are no trace at all, and input that its messages must not echo whole.
#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace std::string_literals;
#include <string>
#include <vector>

namespace kt::trace {
namespace {

constexpr const char* Definitions = "$scope module parport $end\n"
                                    "$var wire 1 b button $end\n"
                                    "$var wire 1 e enable $end\n"
                                    "$var wire 1 c clock $end\n"
                                    "$var wire 1 d data $end\n"
                                    "$var wire 1 s strobe $end\n"
                                    "$upscope $end\n"
                                    "$enddefinitions $end\n"
                                    "#0\n$dumpvars\n0b\n0e\n0c\n0d\n0s\n$end\n";

struct TimescaleCase {
    const char* name;
    const char* declaration; // before the definitions; empty: none
    std::uint64_t time;      // of the one write
    const char* scale;
    const char* microseconds;
    friend void PrintTo(const TimescaleCase& c, std::ostream* os) { *os << c.name; }
};

class TraceTimescale : public ::testing::TestWithParam<TimescaleCase> {};

TEST_P(TraceTimescale, TimesAreReportedInMicroseconds) {
    const std::string text = std::string(GetParam().declaration) + Definitions + "#" +
                             std::to_string(GetParam().time) + "\n1e\n1s\n";
    std::vector<TracedWrite> writes;
    VcdTraceReader reader([&](const TracedWrite& w) { writes.push_back(w); });
    ASSERT_TRUE(reader.feed(text) && reader.finish()) << reader.error();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].time, GetParam().time);
    EXPECT_EQ(reader.timescale().text(), GetParam().scale);
    EXPECT_EQ(reader.timescale().microseconds(writes[0].time), GetParam().microseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, TraceTimescale,
    ::testing::Values(
        TimescaleCase{"NoneIsTheTracesOwn", "", 5, "1 us", "5"},
        TimescaleCase{"OneMicrosecond", "$timescale 1us $end\n", 97963, "1 us", "97963"},
        // Such times used to come out ten times too large.
        TimescaleCase{"HundredNanoseconds", "$timescale 100 ns $end\n", 25, "100 ns", "2.5"},
        TimescaleCase{"TenNanosecondsOverLines", "$timescale\n  10\n  ns\n$end\n", 15, "10 ns",
                      "0.15"},
        TimescaleCase{"OnePicosecond", "$timescale 1ps $end\n", 1, "1 ps", "0.000001"},
        TimescaleCase{"OneFemtosecondWholeMicroseconds", "$timescale 1 fs $end\n", 3000000000,
                      "1 fs", "3"},
        TimescaleCase{"OneMillisecond", "$timescale 1 ms $end\n", 3, "1 ms", "3000"},
        TimescaleCase{"HundredSeconds", "$timescale 100 s $end\n", 2, "100 s", "200000000"},
        TimescaleCase{"LargestTimeInNanoseconds", "$timescale 1ns $end\n",
                      18446744073709551615u, "1 ns", "18446744073709551.615"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Files that are no trace ------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::string text;
    const char* errorPart;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

std::string Repeated(const std::string& line, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += line;
    return text;
}

class NotATrace : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NotATrace, IsRefusedWithItsReason) {
    VcdTraceReader reader([](const TracedWrite&) {});
    EXPECT_FALSE(reader.feed(GetParam().text) && reader.finish());
    EXPECT_NE(reader.error().find(GetParam().errorPart), std::string::npos) << reader.error();
    EXPECT_LT(reader.error().size(), 200u) << "the message quotes no long input";
    EXPECT_FALSE(reader.headerRead());
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotATrace,
    ::testing::Values(
        RefusedCase{"Zeros", std::string(100000, '\0'), "line 1: a NUL byte (column 1)"},
        RefusedCase{"NulInTheHeader", "$comment\nabc\0def\n$end\n"s, "line 2: a NUL byte (column 4)"},
        RefusedCase{"OneEndlessLine", std::string(VcdLimits::LineBytes + 1, 'a'), "longer than"},
        // The bus trace's definitions, but only after a megabyte of comments.
        RefusedCase{"DefinitionsTooLate",
                    Repeated("$comment a line of text $end\n", VcdLimits::HeaderBytes) + Definitions,
                    "no $enddefinitions within the first 1048576 bytes"},
        RefusedCase{"PlainText", "hello\nworld\n", "no $enddefinitions"},
        RefusedCase{"NoBusSignals",
                    "$var wire 1 ! a $end\n$var wire 1 \" b $end\n$enddefinitions $end\n",
                    "a bus trace signal is missing"},
        RefusedCase{"UnreadableTimescale", "$timescale 3 us $end\n", "unreadable $timescale 3us"},
        RefusedCase{"EndlessTimescale", "$timescale 1 us and so on $end\n", "unreadable $timescale"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NotATrace, IsRefusedAfterTheFirstMegabyteWhateverItsLength) {
    // A generator of endless junk lines, fed as a file would be: the reader
    // must give up at the bound, never read on to the end.
    const std::string piece = Repeated("some text that is no trace\n", 64 * 1024);
    VcdTraceReader reader([](const TracedWrite&) {});
    std::uint64_t fed = 0;
    while (fed < 100u * VcdLimits::HeaderBytes && reader.feed(piece))
        fed += piece.size();
    EXPECT_LE(fed, VcdLimits::HeaderBytes + piece.size());
    EXPECT_NE(reader.error().find("within the first"), std::string::npos) << reader.error();
}

TEST(VcdReader, AHeaderReadBeforeTheDamageIsKnown) {
    VcdTraceReader reader([](const TracedWrite&) {});
    EXPECT_FALSE(reader.feed(std::string(Definitions) + "#1\n1e\n1s\n#2\n?!\n"));
    EXPECT_TRUE(reader.headerRead()) << "a damaged trace, not a file of something else";
    EXPECT_NE(reader.error().find("line 21: unexpected value ?!"), std::string::npos)
        << reader.error();
}

TEST(VcdReader, MessagesQuoteAShortenedPrintableToken) {
    VcdTraceReader reader([](const TracedWrite&) {});
    const std::string token = "#" + std::string(10000, '7') + "x";
    EXPECT_FALSE(reader.feed(std::string(Definitions) + token + "\n"));
    EXPECT_NE(reader.error().find("bad time step #777"), std::string::npos) << reader.error();
    EXPECT_LT(reader.error().size(), 120u) << reader.error();
}

} // namespace
} // namespace kt::trace
