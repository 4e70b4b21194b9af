#include "trace/vcd_trace.h"

#include "sim/bus_fixtures.h"
#include "support/trace_fixtures.h"
#include "ports/parallel/recording_port_access.h"
#include "sim/bus_receiver.h"
#include "tests/support/small_disk.h"
#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kt::sim {
namespace {
using ManualTicks = kt::test::SettableTicks;

std::string TracePath() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + ".vcd";
    for (char& c : name)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + name;
}

std::vector<trace::TracedWrite> ReadBack(const std::string& path) {
    std::vector<trace::TracedWrite> writes;
    std::string error;
    EXPECT_TRUE(trace::ReadVcdTrace(path, writes, error)) << error;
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

class BusTraceForms : public ::testing::TestWithParam<trace::TraceVectors> {};

TEST_P(BusTraceForms, OneWriteDecodesToTheImageThatWasSent) {
    const std::string path = TracePath();
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    {
        trace::TracingPortAccess trace(inner, ticks, path, GetParam());
        ASSERT_EQ(trace.traceError(), "");
        // The Write's own order of writes and waits.
        trace.writeWord(888, programming::bus_level::Rest);
        trace.writeWord(888, programming::bus_level::Rest);
        ticks.ticks += 1;
        trace.writeWord(888, programming::bus_level::Enabled);
        ticks.ticks += 1;
        programming::ClockOutImage(test::ImageOf(test::MixedWords), trace, 888);
        ticks.ticks += 1;
        trace.writeWord(888, programming::bus_level::Rest);
        trace.endOfOperation();
        EXPECT_EQ(trace.writesTraced(), programming::WritesPerWrite);
    }

    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), programming::WritesPerWrite);
    ASSERT_EQ(inner.writes().size(), programming::WritesPerWrite)
        << "the backend must get every write";

    const std::optional<std::uint16_t> port =
        GetParam() == trace::TraceVectors::On ? std::optional<std::uint16_t>(888) : std::nullopt;
    BusReceiver receiver;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        ASSERT_EQ(writes[i].port, port);
        ASSERT_EQ(writes[i].value, inner.writes()[i].value) << "write " << i;
        receiver.onLevel(static_cast<std::uint8_t>(writes[i].value));
    }
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), test::MixedWords);

    // The bit loop's writes stand one unit apart, right after the enable.
    for (std::size_t i = 3; i < 3 + 320 * 3 * programming::WritesPerPhase; ++i)
        ASSERT_EQ(writes[i].time, writes[i - 1].time + 1) << "write " << i;

    // The final enable fall is no change on the last timestamp: one unit follows it.
    const std::string text = FileText(path);
    ASSERT_FALSE(Timestamps(text).empty());
    EXPECT_EQ(Timestamps(text).back(), writes.back().time + 1);
    // A reader that takes single wires only takes the default dump whole.
    const auto widths = VarWidths(text);
    const auto wide = std::count_if(widths.begin(), widths.end(), [](int w) { return w != 1; });
    EXPECT_EQ(wide, GetParam() == trace::TraceVectors::On ? 3 : 0);
}

TEST_P(BusTraceForms, RepeatedLevelsStayCountable) {
    const std::string path = TracePath();
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    {
        trace::TracingPortAccess trace(inner, ticks, path, GetParam());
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
                         ::testing::Values(trace::TraceVectors::Off, trace::TraceVectors::On),
                         [](const auto& row) {
                             return std::string(row.param == trace::TraceVectors::On ? "WithVectors"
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
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    ticks.ticks = GetParam().startTick;
    std::vector<std::size_t> lastWriteOfStep;
    std::size_t written = 0;
    {
        trace::TracingPortAccess trace(inner, ticks, path);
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
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    {
        trace::TracingPortAccess trace(inner, ticks, path);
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
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    {
        trace::TracingPortAccess trace(inner, ticks, path);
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

struct UnwritableCase {
    const char* name;
    std::string path;
    const char* errorPart;
    bool fifo = false; // made before the trace starts, with nobody reading it
    friend void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }
};

class UnwritableTrace : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableTrace, IsReportedAtStartAndWritesStillReachTheBackend) {
    const std::string path = GetParam().path;
    if (GetParam().fifo) {
        std::remove(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    {
        trace::TracingPortAccess trace(inner, ticks, path);
        EXPECT_NE(trace.traceError().find(path), std::string::npos) << trace.traceError();
        EXPECT_NE(trace.traceError().find(GetParam().errorPart), std::string::npos)
            << trace.traceError();
        trace.writeWord(888, 4);
        trace.writeRepeated(888, 6, 101);
        trace.endOfOperation();
        EXPECT_EQ(inner.writes().size(), 102u);
    }
    if (GetParam().fifo)
        std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnwritableTrace,
    ::testing::Values(UnwritableCase{"MissingFolder", "/nonexistent-directory/trace.vcd",
                                     "No such file"},
                      UnwritableCase{"FullDevice", "/dev/full", "No space left on device"},
                      // It would block the open for good.
                      UnwritableCase{"FifoNobodyReads", ::testing::TempDir() + "trace_fifo.vcd",
                                     "a FIFO that nobody reads", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BusTrace, AFullDiskCutsTheTraceBackToWholeWritesAndSaysSo) {
    kt::test::SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string path = disk / "trace.vcd";
    ports::parallel::RecordingPortAccess inner;
    ManualTicks ticks;
    trace::TracingPortAccess trace(inner, ticks, path);
    ASSERT_EQ(trace.traceError(), "");
    ::testing::internal::CaptureStderr();
    trace.writeWord(888, programming::bus_level::Rest);
    trace.writeWord(888, programming::bus_level::Rest);
    trace.writeWord(888, programming::bus_level::Enabled);
    programming::ClockOutImage(test::ImageOf(test::MixedWords), trace, 888); // about 1 MB of dump
    trace.writeWord(888, programming::bus_level::Rest);
    trace.endOfOperation();
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(inner.writes().size(), programming::WritesPerWrite)
        << "the backend must get every write";
    EXPECT_NE(trace.traceError().find("No space left on device"), std::string::npos)
        << trace.traceError();
    // Said once, at once, as the program's own diagnostic.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    EXPECT_NE(diagnostics.find(": cannot write the bus trace " + path), std::string::npos)
        << diagnostics;

    // What the file holds is a readable dump of the first writes, as many as the message says.
    const auto writes = ReadBack(path);
    EXPECT_GT(writes.size(), 3u);
    EXPECT_LT(writes.size(), programming::WritesPerWrite);
    EXPECT_NE(trace.traceError().find("holds the first " + std::to_string(writes.size()) + " writes"),
              std::string::npos)
        << trace.traceError();
    for (std::size_t i = 0; i < writes.size(); ++i)
        ASSERT_EQ(writes[i].value, inner.writes()[i].value) << "write " << i;
}

/// Kills the child process, if still there, whatever the test's way out.
struct ChildProcess {
    pid_t pid = -1;
    ~ChildProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(BusTrace, AWriterKilledWhileItWaitsLeavesEveryWriteBeforeTheWait) {
    const std::string path = TracePath();
    std::remove(path.c_str());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ChildProcess child{::fork()};
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        ::close(ready[0]);
        ports::parallel::RecordingPortAccess inner;
        ManualTicks ticks;
        trace::TracingPortAccess trace(inner, ticks, path);
        // A Write up to the wait after its bit loop, where a signal would find it.
        trace.writeWord(888, programming::bus_level::Rest);
        trace.writeWord(888, programming::bus_level::Rest);
        ticks.ticks += 1;
        trace.writeWord(888, programming::bus_level::Enabled);
        ticks.ticks += 1;
        programming::ClockOutImage(test::ImageOf(test::MixedWords), trace, 888);
        const char waiting = 1;
        if (::write(ready[1], &waiting, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    pollfd waiting{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "the writer never reached its wait";
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    child.pid = -1;
    ::close(ready[0]);

    const auto writes = ReadBack(path);
    ASSERT_EQ(writes.size(), 3u + 320u * 3u * programming::WritesPerPhase);
    // Every bit is there: the run lacks only the enable falling after the wait.
    BusReceiver receiver;
    for (const auto& w : writes)
        receiver.onLevel(static_cast<std::uint8_t>(w.value));
    receiver.onLevel(programming::bus_level::Rest);
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), test::MixedWords);
}

TEST(BusTrace, OpenAndErrorsAreTheBackendsOwn) {
    ports::parallel::RecordingPortAccess refusing(false);
    ManualTicks ticks;
    trace::TracingPortAccess trace(refusing, ticks, TracePath());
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

// The wires' header with three more signals of a logic analyzer: a wire, a
// real and a vector with a two-character id, all starting unknown.
std::string ProbedHeader() {
    std::string header = WireHeader;
    header.insert(header.find("$upscope"), "$var wire 1 ! probe $end\n"
                                           "$var real 64 % temperature $end\n"
                                           "$var wire 4 && nibble [3:0] $end\n");
    header.insert(header.rfind("$end"), "x!\nr0 %\nbxxxx &&\n");
    return header;
}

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
    std::vector<trace::TracedWrite> writes;
    std::string error;
    const std::string expected = GetParam().errorPart;
    EXPECT_EQ(trace::ParseVcdTrace(GetParam().text, writes, error), expected.empty()) << error;
    if (expected.empty())
        EXPECT_EQ(writes.size(), GetParam().writes);
    else
        EXPECT_NE(error.find(expected), std::string::npos) << error;

    // A file comes in pieces that split lines and tokens anywhere: same answer.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
        std::vector<trace::TracedWrite> streamed;
        trace::VcdTraceReader reader([&](const trace::TracedWrite& w) { streamed.push_back(w); });
        const std::string_view text = GetParam().text;
        bool ok = true;
        for (std::size_t at = 0; ok && at < text.size(); at += piece)
            ok = reader.feed(text.substr(at, piece));
        ok = ok && reader.finish();
        EXPECT_EQ(ok, expected.empty()) << "pieces of " << piece;
        EXPECT_EQ(streamed, writes) << "pieces of " << piece;
        EXPECT_EQ(reader.error(), error) << "pieces of " << piece;
    }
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
        ReaderCase{"NoHeaderEnd", "$var wire 1 b button $end\n", "$enddefinitions", 0},
        // A capture with more signals than the bus's: their values are not the reader's business.
        ReaderCase{"OtherSignalsHoldAnyValue",
                   ProbedHeader() + "#1\n1e\n1s\nz!\nr21.5 %\nb1x0z &&\n#2\n0s\nx!\n#3\n", "",
                   2},
        ReaderCase{"OtherSignalsAloneMakeNoWrite", ProbedHeader() + "#1\n1!\n#2\nr3 %\n#3\n", "",
                   0},
        ReaderCase{"BusSignalWithARealValue", ProbedHeader() + "#1\nr1.5 s\n",
                   "real or string value for the bus signal", 0},
        ReaderCase{"BusVectorWithAnX", std::string(VectorHeader) + "#1\nbx1 v\n1s\nb1 n\n",
                   "unreadable vector value bx1", 0},
        ReaderCase{"UndeclaredSignalWithAnX", ProbedHeader() + "#1\nx?\n", "undeclared signal ?",
                   0},
        ReaderCase{"VarWithoutItsName", "$var wire 1 b $end\n$enddefinitions $end\n",
                   "without its id and name", 0}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
} // namespace kt::sim
