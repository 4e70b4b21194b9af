#include "trace/vcd_trace.h"

#include "sim/bus_fixtures.h"
#include "ports/parallel/recording_port_access.h"
#include "sim/bus_receiver.h"
#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kt::sim {
namespace {

class ManualTicks final : public TickSource {
public:
    std::uint32_t now() const override { return ticks; }
    std::uint32_t ticks = 0;
};

std::string TracePath() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + ".vcd";
    for (char& c : name)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + name;
}

std::vector<TracedWrite> ReadBack(const std::string& path) {
    std::vector<TracedWrite> writes;
    std::string error;
    EXPECT_TRUE(ReadVcdTrace(path, writes, error)) << error;
    return writes;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// The width of every $var in the dump's header.
std::vector<int> VarWidths(const std::string& text) {
    std::vector<int> widths;
    std::istringstream in(text);
    for (std::string token; in >> token && token != "$enddefinitions";) {
        if (token == "$var") {
            std::string kind;
            int width = 0;
            in >> kind >> width;
            widths.push_back(width);
        }
    }
    return widths;
}

/// The times of the dump's timestamps, in file order.
std::vector<std::uint64_t> Timestamps(const std::string& text) {
    std::vector<std::uint64_t> times;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() == '#')
            times.push_back(std::stoull(line.substr(1)));
    return times;
}

class BusTraceForms : public ::testing::TestWithParam<TraceVectors> {};

TEST_P(BusTraceForms, OneWriteDecodesToTheImageThatWasSent) {
    const std::string path = TracePath();
    RecordingPortAccess inner;
    ManualTicks ticks;
    {
        TracingPortAccess trace(inner, ticks, path, GetParam());
        ASSERT_EQ(trace.traceError(), "");
        // The Write's own order of writes and waits.
        trace.writeWord(888, bus_level::Rest);
        trace.writeWord(888, bus_level::Rest);
        ticks.ticks += 1;
        trace.writeWord(888, bus_level::Enabled);
        ticks.ticks += 1;
        ClockOutImage(test::ImageOf(test::MixedWords), trace, 888);
        ticks.ticks += 1;
        trace.writeWord(888, bus_level::Rest);
        trace.endOfOperation();
        EXPECT_EQ(trace.writesTraced(), WritesPerWrite);
    }

    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), WritesPerWrite);
    ASSERT_EQ(inner.writes().size(), WritesPerWrite) << "the backend must get every write";

    const std::optional<std::uint16_t> port =
        GetParam() == TraceVectors::On ? std::optional<std::uint16_t>(888) : std::nullopt;
    BusReceiver receiver;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].port, port);
        ASSERT_EQ(writes[i].value, inner.writes()[i].value) << "write " << i;
        receiver.onLevel(static_cast<std::uint8_t>(writes[i].value));
    }
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), test::MixedWords);

    // The bit loop's writes stand one unit apart, right after the enable.
    for (std::size_t i = 3; i < 3 + 320 * 3 * WritesPerPhase; ++i)
        ASSERT_EQ(writes[i].time, writes[i - 1].time + 1) << "write " << i;

    // The final enable fall is no change on the last timestamp: one unit follows it.
    const std::string text = FileText(path);
    ASSERT_FALSE(Timestamps(text).empty());
    EXPECT_EQ(Timestamps(text).back(), writes.back().time + 1);
    // A reader that takes single wires only takes the default dump whole.
    const auto widths = VarWidths(text);
    const auto wide = std::count_if(widths.begin(), widths.end(), [](int w) { return w != 1; });
    EXPECT_EQ(wide, GetParam() == TraceVectors::On ? 3 : 0);
}

TEST_P(BusTraceForms, RepeatedLevelsStayCountable) {
    const std::string path = TracePath();
    RecordingPortAccess inner;
    ManualTicks ticks;
    {
        TracingPortAccess trace(inner, ticks, path, GetParam());
        trace.writeWord(888, 4);
        trace.writeWord(888, 4);
        trace.writeRepeated(888, 4, 5);
        trace.writeRepeated(888, 4, 0); // no write
        trace.endOfOperation();
    }
    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), 7u);
    for (const auto& w : writes)
        EXPECT_EQ(w.value, 4);
    // The level changed once; only the strobe (and the counter) show the other six writes.
    const std::string text = FileText(path);
    std::size_t clockChanges = 0;
    for (std::size_t at = text.find("c\n"); at != std::string::npos; at = text.find("c\n", at + 1))
        ++clockChanges;
    EXPECT_EQ(clockChanges, 2u) << "initial value and the first write";
}

INSTANTIATE_TEST_SUITE_P(Forms, BusTraceForms,
                         ::testing::Values(TraceVectors::Off, TraceVectors::On),
                         [](const auto& row) {
                             return std::string(row.param == TraceVectors::On ? "WithVectors"
                                                                              : "WiresOnly");
                         });

struct TimingStep {
    std::uint32_t advance;  // ticks before the step
    std::uint32_t repeated; // 0: one writeWord; otherwise a writeRepeated of this many
    std::uint64_t expected; // time of the step's last write, in units (1 us)
};

struct TimingCase {
    const char* name;
    std::uint32_t startTick;
    std::vector<TimingStep> steps;
    friend void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }
};

class TraceTimeAxis : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TraceTimeAxis, WaitsAtTheirMeasuredLength) {
    const std::string path = TracePath();
    RecordingPortAccess inner;
    ManualTicks ticks;
    ticks.ticks = GetParam().startTick;
    std::vector<std::size_t> lastWriteOfStep;
    std::size_t written = 0;
    {
        TracingPortAccess trace(inner, ticks, path);
        std::uint16_t level = 0;
        for (const auto& step : GetParam().steps) {
            ticks.ticks += step.advance;
            level ^= 1;
            if (step.repeated == 0) {
                trace.writeWord(888, level);
                written += 1;
            } else {
                trace.writeRepeated(888, level, step.repeated);
                written += step.repeated;
            }
            lastWriteOfStep.push_back(written - 1);
        }
        trace.endOfOperation();
    }
    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), written);
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i)
        EXPECT_EQ(writes[lastWriteOfStep[i]].time, GetParam().steps[i].expected) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceTimeAxis,
    ::testing::Values(
        // A press: 300 ms high, then 200 ms low before the next.
        TimingCase{"ButtonPresses", 5000, {{10, 0, 10000}, {300, 0, 310000}, {200, 0, 510000}}},
        // Same tick twice: one unit apart, not on top of each other.
        TimingCase{"SameTick", 0, {{0, 0, 1}, {0, 0, 2}, {1, 0, 1002}}},
        // The tick counter wraps from 2^32 - 1 to 0 between the writes.
        TimingCase{"TickWraps", 0xFFFFFFF0u, {{0, 0, 1}, {0x20, 0, 32001}}},
        // A bit-loop block longer than the measured gap pushes the next write
        // behind it; a later wait counts from there.
        TimingCase{"LongBlock", 0, {{1, 0, 1000}, {0, 5000, 6000}, {2, 0, 6001}, {3, 0, 9001}}},
        // A short block leaves the measured gap as it was.
        TimingCase{"ShortBlock", 0, {{1, 0, 1000}, {0, 10, 1010}, {2, 0, 3000}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BusTrace, TheFileHoldsEveryWriteWheneverTheProgramWaits) {
    const std::string path = TracePath();
    RecordingPortAccess inner;
    ManualTicks ticks;
    {
        TracingPortAccess trace(inner, ticks, path);
        // A single write is followed by a wait: it is in the file at once.
        trace.writeWord(888, 1);
        EXPECT_EQ(ReadBack(path).size(), 1u);
        ticks.ticks += 300;
        trace.writeWord(888, 0);
        EXPECT_EQ(ReadBack(path).size(), 2u);

        // The bit loop's writes go out when the loop ends (flushWrites), before its wait.
        ticks.ticks += 1000;
        trace.writeWord(888, 4);
        trace.writeRepeated(888, 6, 3);
        trace.flushWrites();
        EXPECT_EQ(ReadBack(path).size(), 6u);

        // A long run goes out buffer by buffer: only a buffer's worth is ever held back.
        trace.writeRepeated(888, 4, 200000);
        const auto meanwhile = ReadBack(path).size();
        EXPECT_GE(meanwhile, 6u + 200000u - 64u * 1024u / 10u);
        EXPECT_LT(meanwhile, 6u + 200000u);
        trace.writeRepeated(888, 5, 2);
    }
    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), 6u + 200000u + 2u) << "the destructor writes the rest";
    const std::vector<std::uint16_t> first{1, 0, 4, 6, 6, 6};
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(writes[i].value, first[i]);
    EXPECT_EQ(writes.back().value, 5);
    EXPECT_EQ(writes[2].time, writes[1].time + 1000000);
    EXPECT_EQ(Timestamps(FileText(path)).back(), writes.back().time + 1);
}

TEST(BusTrace, AWriteOnTheClosingTimestampOfTheLastAppendReusesIt) {
    const std::string path = TracePath();
    RecordingPortAccess inner;
    ManualTicks ticks;
    {
        TracingPortAccess trace(inner, ticks, path);
        trace.writeWord(888, 1);
        trace.endOfOperation();
        EXPECT_EQ(Timestamps(FileText(path)), (std::vector<std::uint64_t>{0, 1, 2}));
        // Same tick: the next write stands one unit on, on the closing timestamp.
        trace.writeWord(888, 0);
        trace.writeRepeated(888, 4, 2);
        trace.endOfOperation();
    }
    const std::string text = FileText(path);
    EXPECT_EQ(Timestamps(text), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[1].time, 2u);
    EXPECT_EQ(writes[1].value, 0);
}

TEST(BusTrace, UnwritableFileIsReportedAndWritesStillReachTheBackend) {
    RecordingPortAccess inner;
    ManualTicks ticks;
    TracingPortAccess trace(inner, ticks, "/nonexistent-directory/trace.vcd");
    EXPECT_NE(trace.traceError().find("/nonexistent-directory/trace.vcd"), std::string::npos);
    trace.writeWord(888, 4);
    trace.writeRepeated(888, 6, 101);
    trace.endOfOperation();
    EXPECT_EQ(inner.writes().size(), 102u);
    EXPECT_EQ(trace.writesTraced(), 0u);
}

TEST(BusTrace, OpenAndErrorsAreTheBackendsOwn) {
    RecordingPortAccess refusing(false);
    ManualTicks ticks;
    TracingPortAccess trace(refusing, ticks, TracePath());
    EXPECT_FALSE(trace.open(888));
    EXPECT_EQ(refusing.openedAddress(), 888);
    EXPECT_EQ(trace.lastError(), refusing.lastError());
}

// --- The reader on damaged dumps ------------------------------------------------

constexpr const char* WireHeader = "$timescale 1us $end\n"
                                   "$scope module parport $end\n"
                                   "$var wire 1 b button $end\n"
                                   "$var wire 1 e enable $end\n"
                                   "$var wire 1 c clock $end\n"
                                   "$var wire 1 d data $end\n"
                                   "$var wire 1 s strobe $end\n"
                                   "$upscope $end\n"
                                   "$enddefinitions $end\n"
                                   "#0\n$dumpvars\n0b\n0e\n0c\n0d\n0s\n$end\n";

constexpr const char* VectorHeader = "$timescale 1us $end\n"
                                     "$scope module parport $end\n"
                                     "$var wire 1 b button $end\n"
                                     "$var wire 1 e enable $end\n"
                                     "$var wire 1 c clock $end\n"
                                     "$var wire 1 d data $end\n"
                                     "$var wire 16 v level [15:0] $end\n"
                                     "$var wire 16 p port [15:0] $end\n"
                                     "$var wire 32 n writes [31:0] $end\n"
                                     "$var wire 1 s strobe $end\n"
                                     "$upscope $end\n"
                                     "$enddefinitions $end\n"
                                     "#0\n$dumpvars\n0b\n0e\n0c\n0d\nb0 v\nb0 p\nb0 n\n0s\n$end\n";

// The definitions and initial values with no time step before them.
std::string HeaderWithoutTimeZero() {
    std::string header = VectorHeader;
    header.erase(header.find("#0\n"), 3);
    return header;
}

struct ReaderCase {
    const char* name;
    std::string text;
    const char* errorPart; // empty: the dump is good
    std::size_t writes;
    friend void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }
};

class VcdReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(VcdReaderTest, FollowsOnlyConsistentDumps) {
    std::vector<TracedWrite> writes;
    std::string error;
    const std::string expected = GetParam().errorPart;
    EXPECT_EQ(ParseVcdTrace(GetParam().text, writes, error), expected.empty()) << error;
    if (expected.empty())
        EXPECT_EQ(writes.size(), GetParam().writes);
    else
        EXPECT_NE(error.find(expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, VcdReaderTest,
    ::testing::Values(
        ReaderCase{"WiresTwoWritesAndAClosingTimestamp",
                   std::string(WireHeader) + "#1\n1e\n1s\n#2\n1d\n0s\n#3\n", "", 2},
        ReaderCase{"WiresSameLevelTwice", std::string(WireHeader) + "#1\n1c\n1s\n#2\n0s\n#3\n1s\n",
                   "", 3},
        ReaderCase{"WiresLineMovesWithoutAWrite", std::string(WireHeader) + "#1\n1e\n1s\n#2\n1d\n",
                   "without a write", 0},
        ReaderCase{"OnlySomeVectors",
                   "$var wire 1 b button $end\n$var wire 1 e enable $end\n"
                   "$var wire 1 c clock $end\n$var wire 1 d data $end\n"
                   "$var wire 1 s strobe $end\n$var wire 16 v level $end\n"
                   "$enddefinitions $end\n",
                   "vector is missing", 0},
        ReaderCase{"VectorsTwoWrites",
                   std::string(VectorHeader) +
                       "#1\n1e\nb10 v\nb1101111000 p\n1s\nb1 n\n#2\n0s\nb10 n\n",
                   "", 2},
        ReaderCase{"NoWriteAtAll", VectorHeader, "", 0},
        ReaderCase{"VectorsLevelMovesWithoutAWrite",
                   std::string(VectorHeader) + "#1\n1s\nb1 n\n#2\nb100 v\n1c\n", "without a write",
                   0},
        ReaderCase{"CounterJumps", std::string(VectorHeader) + "#1\n1s\nb1 n\n#2\nb11 n\n",
                   "counter jumps", 0},
        ReaderCase{"StrobeStill", std::string(VectorHeader) + "#1\n1s\nb1 n\n#2\nb10 n\n", "strobe",
                   0},
        ReaderCase{"LineDisagreesWithLevel", std::string(VectorHeader) + "#1\n1c\n1s\nb1 n\n",
                   "disagree", 0},
        ReaderCase{"TimeGoesBack", std::string(VectorHeader) + "#5\n1s\nb1 n\n#4\n0s\nb10 n\n",
                   "bad time", 0},
        ReaderCase{"UnknownValue", std::string(VectorHeader) + "#1\nxb\n1s\nb1 n\n",
                   "unexpected value", 0},
        ReaderCase{"MissingStrobe",
                   "$var wire 1 b button $end\n$var wire 1 e enable $end\n"
                   "$var wire 1 c clock $end\n$var wire 1 d data $end\n"
                   "$var wire 16 v level $end\n$var wire 16 p port $end\n"
                   "$var wire 32 n writes $end\n$enddefinitions $end\n",
                   "signal is missing", 0},
        // Such a change used to become a write at time 0, a time the dump never named.
        ReaderCase{"ChangeBeforeTheFirstTimeStep",
                   HeaderWithoutTimeZero() + "1b\nb1 v\n1s\nb1 n\n#5\n0b\nb0 v\n0s\nb10 n\n",
                   "before the first time step", 0},
        ReaderCase{"DumpvarsLeftOpenAtATimeStep",
                   HeaderWithoutTimeZero().replace(HeaderWithoutTimeZero().rfind("$end"), 4, "") +
                       "#5\n1s\nb1 n\n",
                   "$dumpvars without its $end", 0},
        ReaderCase{"DumpvarsLeftOpenAtTheEnd",
                   HeaderWithoutTimeZero().replace(HeaderWithoutTimeZero().rfind("$end"), 4, "") +
                       "1s\nb1 n\n",
                   "$dumpvars without its $end", 0},
        ReaderCase{"InitialValuesBeforeTheFirstTimeStep",
                   HeaderWithoutTimeZero() + "#5\n1b\nb1 v\n1s\nb1 n\n", "", 1},
        ReaderCase{"NoHeaderEnd", "$var wire 1 b button $end\n", "$enddefinitions", 0}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kt::sim
