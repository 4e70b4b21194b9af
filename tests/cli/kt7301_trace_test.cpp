// The bus trace through the kt7301 program: a trace that meets a full disk,
// and decode-trace on traces it did not write, on damaged ones, on files that
// are no trace, and on a long trace under a memory limit.
#include "kt7301_runner.h"
#include "support/trace_fixtures.h"
#include "tests/support/small_disk.h"

#include "ports/tick_source.h"
#include "programming/bus_sequence.h"
#include "programming/field_values.h"
#include "trace/vcd_reader.h"
#include "trace/vcd_trace.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kt::test::ReadFile;
using kt::test::RunKt7301;
using kt::test::ScratchDir;
using kt::test::WriteText;
using nlohmann::json;
using NullPort = kt::test::NullPort;
using ManualTicks = kt::test::SettableTicks;

/// A trace of `writes` whole Writes of the default image; with `cutAfterBits`,
/// one more Write stops after that many bits, the enable still high.
void WriteTrace(const fs::path& path, int writes, int cutAfterBits = -1) {
    NullPort port;
    ManualTicks ticks;
    kt::trace::TracingPortAccess trace(port, ticks, path.string());
    // ASSERT_EQ leaves the function with a bare return, so this helper has to return void. It ends
    // only the helper; the calling test runs on.
    ASSERT_EQ(trace.traceError(), "");
    const auto image = kt::programming::RegisterImageFor({});
    for (int k = 0; k < writes; ++k) {
        trace.writeWord(888, kt::programming::bus_level::Rest);
        trace.writeWord(888, kt::programming::bus_level::Rest);
        // The clock steps before the enable rises, before the image and before the enable falls,
        // so each of these gets a time of its own.
        ticks.ticks += 1;
        trace.writeWord(888, kt::programming::bus_level::Enabled);
        ticks.ticks += 1;
        kt::programming::ClockOutImage(image, trace, 888);
        ticks.ticks += 1;
        trace.writeWord(888, kt::programming::bus_level::Rest);
        trace.endOfOperation();
        ticks.ticks += 1000;
    }
    // The default of -1 adds nothing, while 0 would raise the enable and send no bit. A value of
    // 100 sends 100 zero bits in 300 writeRepeated calls, all at one tick, with neither a falling
    // enable nor endOfOperation after them.
    if (cutAfterBits >= 0) {
        trace.writeWord(888, kt::programming::bus_level::Rest);
        trace.writeWord(888, kt::programming::bus_level::Enabled);
        for (int bit = 0; bit < cutAfterBits; ++bit) {
            trace.writeRepeated(888, kt::programming::bus_level::ZeroClockHigh,
                                kt::programming::WritesPerPhase);
            trace.writeRepeated(888, kt::programming::bus_level::ZeroClockLow,
                                kt::programming::WritesPerPhase);
            trace.writeRepeated(888, kt::programming::bus_level::ZeroClockHigh,
                                kt::programming::WritesPerPhase);
        }
    }
}

// Only the first match is replaced. A missing `from` fails the test but hands the text back
// unchanged, so a changed trace header shows up here and not as a puzzling result later.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct ShellRun {
    int exitCode = -1;
    std::string out, err;
};

/// `kt7301 ARGS` under `ulimit -v` (KiB), as an operator's shell would run it.
ShellRun RunLimited(const std::string& args, long limitKiB, const ScratchDir& dir) {
    // Both names are fixed, so a second call in the same directory overwrites the first one's
    // output; the results are therefore read into strings before returning.
    const fs::path out = dir / "limited.out";
    const fs::path err = dir / "limited.err";
    // The limit is set in the inner shell, and exec then puts the program in that shell's place,
    // so the limit holds for it and its exit code comes through. The redirections stand outside
    // the quotes and belong to the outer shell. Nothing is escaped, so `args` and the paths must
    // be free of blanks, quotes and other shell characters.
    const std::string command = "sh -c 'ulimit -v " + std::to_string(limitKiB) + "; exec " +
                                KT7301_PATH + " " + args + "' >" + out.string() + " 2>" +
                                err.string();
    const int status = std::system(command.c_str());
    // An exit code of -1 means that the shell did not exit normally or could not be started.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

TEST(Kt7301Trace, DecodeTraceKeepsToAFlatMemoryLimitOnALongTraceAndRefusesZeros) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    ScratchDir dir;
    const fs::path trace = dir / "long.vcd";
    constexpr int Writes = 210; // about 1 MB each
    WriteTrace(trace, Writes);
    // Guards the premise of the test: should the trace format become more compact, Writes has to
    // grow or the memory limit proves nothing.
    ASSERT_GE(fs::file_size(trace), 200u * 1000u * 1000u);

    // This is 268,435,456 bytes of address space, which has to hold the program and its libraries
    // as well as whatever it keeps of the trace.
    constexpr long Limit = 256 * 1024; // KiB
    const auto decoded = RunLimited("decode-trace --json " + trace.string(), Limit, dir);
    // Removed ahead of the assertions, which may return early, so that 200 MB do not stay on the
    // disk for the rest of the test.
    fs::remove(trace);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const json report = json::parse(decoded.out);
    EXPECT_EQ(report.at("ok"), true);
    EXPECT_EQ(report.at("writes"), std::uint64_t{Writes} * kt::programming::WritesPerWrite);
    ASSERT_EQ(report.at("runs").size(), std::size_t{Writes});
    for (const auto& run : report.at("runs"))
        ASSERT_EQ(run.at("accepted"), true) << run.dump();

    const auto zeros = RunLimited("decode-trace --json /dev/zero", Limit, dir);
    EXPECT_EQ(zeros.exitCode, 4) << zeros.err;
    EXPECT_EQ(zeros.out, "") << "nothing that looks like a report";
    EXPECT_NE(zeros.err.find("kt7301: /dev/zero: line 1: a NUL byte"), std::string::npos)
        << zeros.err;
}

TEST(Kt7301Trace, DecodeTraceReplacesBytesThatAreNoUtf8InTheFileName) {
    ScratchDir dir;
    // FF and FE can occur nowhere in UTF-8. Each is replaced on its own by U+FFFD, whose bytes are
    // EF BF BD, so the report's name has that sequence twice.
    const fs::path trace = dir / "board\xff\xfe.vcd";
    WriteTrace(trace, 1);
    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const auto report = d.json();
    EXPECT_EQ(report.at("trace"), (dir / "board\xEF\xBF\xBD\xEF\xBF\xBD.vcd").string());
    EXPECT_EQ(report.at("runs").size(), 1u);
}

TEST(Kt7301Trace, DecodeTraceReportsTimesInMicrosecondsWhateverTheTimescale) {
    ScratchDir dir;
    const fs::path own = dir / "own.vcd";
    WriteTrace(own, 1);
    const auto first = RunKt7301({"decode-trace", "--json", own.string()}, dir.path());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(first.json().at("timescale"), "1 us");
    // The trace counts in microseconds, so this number is also the raw time step of the run, and
    // the rows below scale it.
    const std::uint64_t units = first.json().at("runs")[0].at("time_us");

    struct Row {
        const char* timescale;
        // A json value lets one table hold both whole and fractional times. The fractions are
        // compared exactly, so the program's conversion must arrive at the same double as these
        // divisions.
        json timeUs;
        const char* human;
    };
    // The run starts at step 97963. At 100 ns that is 9796.3 us, at 1 ms 97963000 us and at 10 ps
    // 0.97963 us, which gives the endings looked for in the human output. A change to the ticks in
    // WriteTrace can move them.
    const Row rows[] = {
        {"100 ns", static_cast<double>(units) / 10, ".3 us: accepted"},
        {"1 ms", units * 1000, "000 us: accepted"},
        {"10ps", static_cast<double>(units) / 100000, "0.97963 us: accepted"},
    };
    // Every row starts from this unscaled text; the output of an earlier row no longer has the 1us
    // header that Replaced looks for.
    const std::string text = ReadFile(own);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timescale);
        const fs::path scaled = dir / "scaled.vcd";
        // Only the unit changes, the time steps stay as they are. The rows spell it both with and
        // without a blank, and both must be read.
        WriteText(scaled, Replaced(text, "$timescale 1us $end",
                                   std::string("$timescale ") + row.timescale + " $end"));
        const auto d = RunKt7301({"decode-trace", "--json", scaled.string()}, dir.path());
        ASSERT_EQ(d.exitCode, 0) << d.err;
        EXPECT_EQ(d.json().at("runs")[0].at("time_us"), row.timeUs);
        const auto human = RunKt7301({"decode-trace", scaled.string()}, dir.path());
        EXPECT_NE(human.out.find(row.human), std::string::npos) << human.out;
    }
}

TEST(Kt7301Trace, DecodeTraceIgnoresOtherSignalsAndReportsARunCutAtTheEnd) {
    ScratchDir dir;
    const fs::path cut = dir / "cut.vcd";
    WriteTrace(cut, 1, 100);
    // Two probes of a logic analyzer beside the bus, one unknown, one a real number.
    std::string text = Replaced(ReadFile(cut), "$upscope",
                                "$var wire 1 ! probe $end\n$var real 64 % volts $end\n$upscope");
    // The newlines on both sides make this match the whole line #1 and not the start of #10. A
    // scalar change joins value and identifier, while a real one needs a blank between them.
    text = Replaced(text, "\n#1\n", "\n#1\nx!\nr3.3 %\n");
    WriteText(cut, text);

    const auto d = RunKt7301({"decode-trace", "--json", cut.string()}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const auto runs = d.json().at("runs");
    // The whole Write gives the first run and the 100 loose bits the second; the reason checked
    // below repeats the count passed to WriteTrace.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].at("accepted"), true);
    EXPECT_EQ(runs[1].at("accepted"), false);
    EXPECT_EQ(runs[1].at("cut"), true);
    EXPECT_EQ(runs[1].at("reason"), "cut at the end of the trace after 100 bits");
    const auto human = RunKt7301({"decode-trace", cut.string()}, dir.path());
    EXPECT_NE(human.out.find("run 2 at"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("rejected, cut at the end of the trace"), std::string::npos);
}

TEST(Kt7301Trace, ADamagedTraceExits4WithTheRunsBeforeTheDamageAndAShortReason) {
    ScratchDir dir;
    const fs::path damaged = dir / "damaged.vcd";
    WriteTrace(damaged, 1);
    // The Write has already passed step 1, so #1 runs backwards in time. Reading stops there,
    // which is why the error names the time step and not the line of q's after it.
    WriteText(damaged, ReadFile(damaged) + "#1\n" + std::string(10000, 'q') + "\n");

    const auto d = RunKt7301({"decode-trace", "--json", damaged.string()}, dir.path());
    EXPECT_EQ(d.exitCode, 4);
    // Exit code 4 still comes with a full report on stdout here, because the header was sound and
    // a run had been decoded.
    const auto report = d.json();
    EXPECT_EQ(report.at("ok"), false);
    EXPECT_EQ(report.at("runs").size(), 1u) << "the Write before the damage stands";
    EXPECT_NE(report.at("error").get<std::string>().find("bad time step #1"), std::string::npos);
    EXPECT_NE(d.err.find("kt7301: " + damaged.string() + ": line "), std::string::npos) << d.err;

    // A value of ten thousand characters is quoted in eighty.
    WriteTrace(damaged, 1);
    // Without a time step in front, the long line itself is now the damage.
    WriteText(damaged, ReadFile(damaged) + std::string(10000, 'q') + "\n");
    const auto human = RunKt7301({"decode-trace", damaged.string()}, dir.path());
    EXPECT_EQ(human.exitCode, 4);
    EXPECT_NE(human.out.find("run 1 at"), std::string::npos) << human.out;
    EXPECT_NE(human.err.find("unexpected value qqq"), std::string::npos) << human.err;
    // The bound covers the whole message, including the path of the scratch directory, so it
    // leaves room beyond the eighty quoted characters.
    EXPECT_LT(human.err.size(), 300u) << human.err;

    // Not a trace at all: said on stderr, nothing on stdout.
    const fs::path text = dir / "notes.vcd";
    WriteText(text, "these are my notes\n");
    const auto notes = RunKt7301({"decode-trace", "--json", text.string()}, dir.path());
    EXPECT_EQ(notes.exitCode, 4);
    EXPECT_EQ(notes.out, "");
    EXPECT_NE(notes.err.find("no $enddefinitions"), std::string::npos) << notes.err;
}

TEST(Kt7301Trace, AReadKilledWhileItWaitsLeavesEveryPressBeforeTheKillInTheTrace) {
    ScratchDir dir;
    const fs::path trace = dir / "killed.vcd";
    // The meter never answers: the Read presses the button 22 times, 45 writes over 8 s.
    constexpr std::size_t WritesOfTheWholeRead = 45;
    // This starts the program and goes on at once, unlike RunKt7301, so the trace can be watched
    // while it grows.
    kt::test::Kt7301 read(
        {"read", "--simulate", "--sim-fault", "no-answer", "--trace", trace.string()}, dir.path());
    // The first presses must show in the file while the Read still waits for the meter;
    // a trace kept in memory would show them all at once, at its end.
    std::size_t seen = 0;
    // The deadline only keeps a stuck program from hanging the test; normally the loop ends at the
    // fourth write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (seen < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<kt::trace::TracedWrite> writes;
        std::string error;
        // A read that fails, as when the file is not there yet, leaves `seen` alone and the next
        // round tries again. The vector is new each round, so `seen` is the count in the file and
        // not a sum.
        if (kt::trace::ReadVcdTrace(trace.string(), writes, error))
            seen = writes.size();
    }
    ASSERT_GE(seen, 4u);
    EXPECT_LT(seen, WritesOfTheWholeRead) << "the presses reached the file only at the end";
    read.kill();
    // The process must be gone before the trace is decoded, or the file could still change
    // underneath.
    read.wait();

    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    // More writes may have arrived between the last poll and the kill, hence at least `seen` and
    // not exactly.
    EXPECT_GE(d.json().at("writes").get<std::size_t>(), seen);
}

TEST(Kt7301Trace, ATraceThatMeetsAFullDiskExits3AndLeavesAReadableTrace) {
    // One Write takes about 1 MB of trace, so 256 KiB fill up roughly a quarter of the way through
    // it.
    kt::test::SmallDisk disk(256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir dir;
    const fs::path trace = disk / "write.vcd";
    const auto w =
        RunKt7301({"write", "--simulate", "--json", "--trace", trace.string()}, dir.path());
    EXPECT_EQ(w.exitCode, 3) << w.err;
    const auto result = w.json();
    // The board was written; the trace was not, and both say so.
    EXPECT_EQ(result.at("ok"), true);
    // The empty default turns a missing trace_error into a failed expectation with the output
    // shown, where at() would throw.
    EXPECT_NE(result.value("trace_error", "").find("No space left on device"), std::string::npos)
        << w.out;
    // Searching backwards from position 0 can match only there, so this checks that stderr begins
    // with the message.
    EXPECT_EQ(w.err.rfind("kt7301: cannot write the bus trace " + trace.string(), 0), 0u)
        << w.err;

    // What reached the disk is a trace of the first writes, the run cut where the disk filled.
    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    // A run cut short is no damage: decoding exits 0 here, where the damaged traces above gave 4.
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const auto runs = d.json().at("runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at("cut"), true);

    // A trace that cannot even take its header stops the run before anything is sent.
    const auto full =
        RunKt7301({"write", "--simulate", "--json", "--trace", "/dev/full"}, dir.path());
    // Every write to /dev/full fails for lack of space, so already the header is refused. The exit
    // code matches the case above, but stdout stays empty since no board was written.
    EXPECT_EQ(full.exitCode, 3);
    EXPECT_EQ(full.out, "");
    EXPECT_NE(full.err.find("kt7301: cannot write the bus trace /dev/full"), std::string::npos)
        << full.err;
}

} // namespace
