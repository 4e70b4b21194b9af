// kt7301's records against what a line does to them: hard-linked and
// set-back counters, one file named for two outputs, a board that passed
// with a trace error scanned again, job files with control characters,
// questions read from a file, and traces cut mid-line. Each run is the real
// program.

#include "kt7301_runner.h"
#include "support/small_disk.h"
#include "traced_writes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kt::test::Kt7301;
using kt::test::ReadFile;
using kt::test::ReadLines;
using kt::test::WriteText;
using kt::test::RunKt7301;
using kt::test::ScratchDir;
using kt::test::Streams;
using nlohmann::json;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Puts the shared options first and the test's own after them, so a test names only what it
// varies. The --json here is what lets a test read the result through json(); a test that checks
// the plain summary builds its own list.
Args program(std::initializer_list<std::string> more) {
    Args args = {"program", "--simulate", "--settle", "10", "--json"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(Kt7301Records, AHardLinkedCounterIsRefusedWithTheReasonAndTheFixAndNothingIsSent) {
    ScratchDir dir;
    WriteText(dir / "counter", "1000\n");
    // The second name raises the file's link count to 2, the figure the refusal has to quote.
    fs::create_hard_link(dir / "counter", dir / "station2-counter");
    const auto r = RunKt7301(program({"--id-sys-counter", (dir / "counter").string(), "--log",
                                      (dir / "log").string(), "--trace", (dir / "t.vcd").string()}),
                             dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("has 2 hard links"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ln -sf"), std::string::npos) << r.err;
    // Three separate signs that the run stopped early: the counter kept its number, the trace
    // holds no write, and the log has no record.
    EXPECT_EQ(ReadFile(dir / "counter"), "1000\n");
    EXPECT_EQ(kt::test::tracedWrites(dir / "t.vcd"), 0u);
    EXPECT_EQ(ReadFile(dir / "log"), "");
}

// The counter is set back by hand (a restore, a colleague) while the station
// waits for the next board: the run stops before that board's Write.
TEST(Kt7301Records, ACounterSetBackDuringTheRunStopsBeforeTheNextWriteNamingBothNumbers) {
    ScratchDir dir;
    WriteText(dir / "counter", "1000\n");
    // A FIFO as stdin lets the test hold the station at a prompt for as long as it needs; a plain
    // file would hand over its answers at once.
    ASSERT_EQ(::mkfifo((dir / "input").c_str(), 0600), 0);
    // Opening a FIFO for writing only would block until a reader came, and the station is not
    // started yet; on Linux O_RDWR returns at once. Keeping this end open until after wait() also
    // means the station never meets end of file at the prompt.
    const int answers = ::open((dir / "input").c_str(), O_RDWR);
    ASSERT_GE(answers, 0);
    const fs::path err = dir / "stderr";
    WriteText(err, "");
    Streams streams;
    streams.stdinPath = (dir / "input").string();
    streams.stderrPath = err.string();
    const auto trace = dir / "t.vcd";
    Kt7301 station(program({"--count", "3", "--id-sys-counter", (dir / "counter").string(), "--log",
                            (dir / "log").string(), "--trace", trace.string()}),
                   dir.path(), streams);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The prompt for board 2 shows that board 1 is finished and the station is about to wait for
    // input. The deadline keeps a station that never prompts from holding the loop forever, and
    // the ASSERT after it then reports what stderr held.
    while (ReadFile(err).find("Insert board 2") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(ReadFile(err).find("Insert board 2"), std::string::npos) << ReadFile(err);
    // Taken while the station waits, so it counts board 1's writes alone. An equal count after the
    // run ends proves board 2 added none.
    const auto writesOfOneBoard = kt::test::tracedWrites(trace);
    // Board 1 has already spent 1000, so putting 1000 back would hand the same number to board 2.
    WriteText(dir / "counter", "1000\n");
    // One newline each for boards 2 and 3. With the FIFO still open, a run that wrongly carried on
    // would otherwise wait at the board 3 prompt forever instead of ending and failing the checks.
    ASSERT_EQ(::write(answers, "\n\n", 2), 2);
    const auto r = station.wait();
    ::close(answers);
    EXPECT_EQ(r.exitCode, 3) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("set back to 1000 during this run, which already spent ID sys "
                                 "1000"),
              std::string::npos)
        << ReadFile(err);
    // The one record is board 1's; the stopped board leaves none. The counter also stays at the
    // value set by hand, as the station does not put it right.
    EXPECT_EQ(ReadLines(dir / "log").size(), 1u);
    EXPECT_EQ(kt::test::tracedWrites(trace), writesOfOneBoard) << "the next board was written";
    EXPECT_EQ(ReadFile(dir / "counter"), "1000\n");
}

// One file named for two outputs would lose one of them: refused before
// anything is opened, through any link, and the files stay as they were.
TEST(Kt7301Records, OneFileNamedForTwoOutputsIsAUsageErrorAndTouchesNothing) {
    struct Case {
        const char* what;
        // Entries that start with "--" are passed as they are; all others are joined to the
        // scratch folder, so a bare option value that is not a path cannot be used here.
        Args args;       // relative to the scratch folder
        const char* two; // the second option named
    };
    // The cases differ in what the comparison must see through: equal spelling, a symlink, a hard
    // link that shares no path, a detour through sub/.., and a target that does not exist yet and
    // so has no inode to compare.
    const std::vector<Case> cases = {
        {"log and trace", {"--log", "x", "--trace", "x"}, "--trace x"},
        {"counter and trace", {"--id-sys-counter", "c", "--trace", "c"}, "--trace c"},
        {"counter and log", {"--id-sys-counter", "c", "--log", "c"}, "--log c"},
        {"a link to the log", {"--log", "x", "--trace", "link-to-x"}, "--trace link-to-x"},
        {"a hard link to the counter",
         {"--log", "hard-c", "--id-sys-counter", "sub/../c"},
         "--id-sys-counter sub/../c"},
        {"a file still to be made",
         {"--log", "new", "--trace", "sub/../new"},
         "--trace sub/../new"},
        {"a link to a file still to be made",
         {"--log", "new", "--trace", "link-to-new"},
         "--trace link-to-new"},
        {"the job", {"--job", "job.toml", "--log", "job.toml"}, "--job job.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that a file left by one cannot hide or cause a failure in
        // the next.
        ScratchDir dir;
        // The system resolves sub/../c by walking through sub, so the folder has to exist for that
        // spelling to reach c.
        fs::create_directories(dir / "sub");
        WriteText(dir / "x", "{\"a log line\":1}\n");
        WriteText(dir / "c", "1000\n");
        WriteText(dir / "job.toml", "name = \"j\"\n");
        fs::create_symlink("x", dir / "link-to-x");
        // This link dangles on purpose: new is not there, and following the link to write would
        // create it.
        fs::create_symlink("new", dir / "link-to-new");
        // The extra setup is picked by the case's text, so that text and this string must change
        // together. Here x is removed, which is why the check on x further down first asks whether
        // it exists.
        if (std::string(c.what) == "a hard link to the counter") {
            fs::remove(dir / "x");
            fs::create_hard_link(dir / "c", dir / "hard-c");
        }
        Args args = {"program", "--simulate", "--settle", "10"};
        for (const auto& a : c.args)
            args.push_back(a.starts_with("--") ? a : (dir / a).string());
        const auto r = RunKt7301(args, dir.path());
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
        // Only the option's name is compared: "--trace x" is cut at the space to "--trace",
        // because the path actually passed was the full one under the scratch folder.
        EXPECT_NE(r.err.find(std::string(c.two).substr(0, std::string(c.two).find(' '))),
                  std::string::npos)
            << r.err;
        if (fs::exists(dir / "x")) {
            EXPECT_EQ(ReadFile(dir / "x"), "{\"a log line\":1}\n");
        }
        EXPECT_EQ(ReadFile(dir / "c"), "1000\n");
        EXPECT_EQ(ReadFile(dir / "job.toml"), "name = \"j\"\n");
        // Neither the output still to be made nor a c.lock beside the counter may be left behind,
        // although three of the cases name that counter file.
        EXPECT_FALSE(fs::exists(dir / "new"));
        EXPECT_FALSE(fs::exists(dir / "c.lock"));
    }
    // /dev/null takes any number of outputs.
    ScratchDir dir;
    // Both options name one file here too, but /dev/null discards what it gets, so neither output
    // can spoil the other.
    const auto r = RunKt7301({"write", "--simulate", "--log", "/dev/null", "--trace", "/dev/null"},
                             dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A board that passed with a trace error (its trace met a full disk) is
// passed: scanned again, it is refused without --reprogram.
TEST(Kt7301Records, ABoardThatPassedWithATraceErrorIsRefusedWhenScannedAgain) {
    // Only the trace goes on the small disk. The counter and log stay in the scratch folder, so
    // they survive the full disk and the second run can rely on them.
    kt::test::SmallDisk disk(128 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir dir;
    WriteText(dir / "counter", "1000\n");
    WriteText(dir / "scan", "KT-1\n");
    const auto first =
        RunKt7301(program({"--scan", "--count", "1", "--id-sys-counter", (dir / "counter").string(),
                           "--log", (dir / "log").string(), "--trace", (disk / "t.vcd").string()}),
                  dir.path(), kt::test::StdinFrom((dir / "scan").string()));
    // Exit code 3 together with ok being true is the state under test: the board passed and the
    // run still reports trouble. These are ASSERTs because the second scan proves nothing unless
    // the first run ended this way.
    ASSERT_EQ(first.exitCode, 3) << first.err;
    ASSERT_EQ(first.json().at("ok"), true) << first.out;
    ASSERT_TRUE(first.json().contains("trace_error")) << first.out;
    EXPECT_NE(first.err.find("ID sys used: 1000 (1 board)"), std::string::npos) << first.err;

    // The same scan file, counter and log are used again, but the trace now goes to the scratch
    // folder, so a refusal cannot be blamed on the full disk.
    const auto again =
        RunKt7301(program({"--scan", "--id-sys-counter", (dir / "counter").string(), "--log",
                           (dir / "log").string(), "--trace", (dir / "t2.vcd").string()}),
                  dir.path(), kt::test::StdinFrom((dir / "scan").string()));
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_NE(again.err.find("board KT-1 already passed"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("ID sys 1000"), std::string::npos) << again.err;
    EXPECT_EQ(kt::test::tracedWrites(dir / "t2.vcd"), 0u);
    EXPECT_EQ(ReadFile(dir / "counter"), "1001\n") << "the refused board spent no number";
}

TEST(Kt7301Records, AJobPathWithAControlCharacterIsRefusedAndJobCheckEscapesWhatItShows) {
    ScratchDir dir;
    // The doubled backslash leaves the escape for the TOML parser, which turns it into a real NUL
    // inside the path. A C string call would stop there and open "c" instead, hence the later
    // check that no such file appears.
    WriteText(dir / "nul.toml", "name = \"j\"\n[production]\ncounter = \"c\\u0000ounter\"\n");
    const auto nul = RunKt7301({"job", "check", (dir / "nul.toml").string()}, dir.path());
    EXPECT_EQ(nul.exitCode, 2) << nul.err;
    EXPECT_NE(nul.err.find("production.counter holds the control character \\x00"),
              std::string::npos)
        << nul.err;
    const auto run = RunKt7301(program({"--job", (dir / "nul.toml").string()}), dir.path());
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_FALSE(fs::exists(dir / "c"));

    // A description is only shown, not opened, so control characters are accepted here and the job
    // passes. They must come out as visible text, since a raw escape byte would be acted on by a
    // terminal.
    WriteText(dir / "shown.toml",
              "name = \"j\"\ndescription = \"red \\u001b[31m alert \\u0007 \\u0000 end\"\n");
    const auto check = RunKt7301({"job", "check", (dir / "shown.toml").string()}, dir.path());
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_NE(check.out.find("red \\x1B[31m alert \\x07 \\x00 end"), std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(check.out.find('\0'), std::string::npos);

    std::string deep = "name = \"j\"\n[production]\nx";
    for (int i = 0; i < 40'000; ++i)
        deep += ".a";
    WriteText(dir / "deep.toml", deep + " = 1\n");
    const auto crash = RunKt7301({"job", "check", (dir / "deep.toml").string()}, dir.path());
    EXPECT_EQ(crash.exitCode, 2) << crash.err;
    EXPECT_NE(crash.err.find("deep.toml:3:"), std::string::npos) << crash.err;
}

TEST(Kt7301Records, QuestionsReadFromAFileEndTheirLinesAndTheSummaryGivesRanges) {
    ScratchDir dir;
    WriteText(dir / "counter", "1000\n");
    // Two empty answers are enough for three boards, as only boards 2 and 3 are asked for.
    WriteText(dir / "answers", "\n\n");
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--count", "3",
                              "--id-sys-counter", (dir / "counter").string()},
                             dir.path(), kt::test::StdinFrom((dir / "answers").string()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With answers from a file no one presses Enter, so no echoed newline ends the prompt's line.
    // The "\n" in each expected string checks that the program adds it.
    for (const char* prompt :
         {"Insert board 2 of 3 and press Enter\n", "Insert board 3 of 3 and press Enter\n"})
        EXPECT_NE(r.err.find(prompt), std::string::npos) << r.err;
    // Three boards from 1000 spend 1000, 1001 and 1002, shown as first and last joined by an en
    // dash, not a hyphen.
    EXPECT_NE(r.out.find("program: 3 passed, 0 failed, 0 not run; ID sys used: 1000–1002 "
                         "(3 boards)\n"),
              std::string::npos)
        << r.out;

    const auto help = RunKt7301({"program", "--help"}, dir.path());
    EXPECT_NE(help.out.find("before each board"), std::string::npos);
    EXPECT_EQ(help.out.find("per verified board"), std::string::npos);
}

TEST(Kt7301Records, DecodeTraceOnAFileCutMidLineReportsTheCut) {
    ScratchDir dir;
    const auto trace = dir / "t.vcd";
    // The trace comes from a real simulated write, so the cuts fall in genuine output.
    ASSERT_EQ(RunKt7301({"write", "--simulate", "--trace", trace.string()}, dir.path()).exitCode,
              0);
    const std::string whole = ReadFile(trace);
    // Cut inside the last time step's number, and inside a value change.
    const auto lastStep = whole.rfind("\n#");
    ASSERT_NE(lastStep, std::string::npos);
    // lastStep is the index of the newline, so a length of lastStep + 3 keeps that newline, the
    // '#' and one digit. The other cut drops the final newline and the character before it.
    for (const std::size_t cut : {lastStep + 3, whole.size() - 2}) {
        WriteText(dir / "cut.vcd", whole.substr(0, cut));
        const auto r = RunKt7301({"decode-trace", (dir / "cut.vcd").string()}, dir.path());
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("the file ends in the middle of a line"), std::string::npos)
            << whole.substr(cut - 20, 20) << "|" << r.err;
        // A number cut to its first digit can still read as a valid but earlier time, so the
        // decoder must report the cut itself and not a step that seems to go backwards.
        EXPECT_EQ(r.err.find("bad time step"), std::string::npos) << r.err;
    }
}

} // namespace
