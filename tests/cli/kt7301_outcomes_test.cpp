// kt7301 the way a production line fails: counters behind links, full and
// read-only disks, FIFOs, /dev/full, closed standard streams, bad input, and
// stop signals at every step of a board. Each run is the real program.

#include "kt7301_runner.h"
#include "traced_writes.h"

#include "trace/vcd_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kt::test::Kt7301;
using kt::test::ReadFile;
using kt::test::ReadLines;
using kt::test::WriteText;
using kt::test::RunKt7301;
using kt::test::RunResult;
using kt::test::ScratchDir;
using kt::test::Streams;
using kt::test::tracedLevels;
using nlohmann::json;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Parses the log line by line. A line that does not parse fails the test but still adds a record,
// a null one, so the number of records stays equal to the number of lines.
std::vector<json> logRecords(const fs::path& log) {
    std::vector<json> records;
    for (const auto& line : ReadLines(log)) {
        json record;
        EXPECT_NO_THROW(record = json::parse(line)) << "a torn line: " << line;
        records.push_back(record);
    }
    return records;
}

/// ID sys numbers of the passing boards in a log; each must appear once.
std::multiset<std::string> passedNumbers(const fs::path& log) {
    // A multiset keeps duplicates: two passing boards with 42 give {"42", "42"}, which differs
    // from the expected {"42"}, where a plain set would hide the repeat. Failed boards are
    // skipped, because their number may be given back and used again.
    std::multiset<std::string> numbers;
    for (const auto& r : logRecords(log))
        if (r.value("ok", false))
            numbers.insert(r.at("id_sys").get<std::string>());
    return numbers;
}

/// A small tmpfs of its own, for a full disk or a read-only folder. Needs
/// root (or a user namespace); the test is skipped otherwise.
class SmallDisk {
public:
    // A refused mount does not throw. It is remembered in m_mounted, and the test must ask through
    // SKIP_UNLESS_MOUNTED before it uses the disk; otherwise its files would land in the ordinary
    // folder underneath, which does not have the size limit.
    SmallDisk(const fs::path& where, const std::string& size) : m_path(where) {
        fs::create_directories(m_path);
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    // MNT_DETACH takes the mount out of the tree even if something still has a file open on it.
    // Tests declare the disk after their ScratchDir, so it is destroyed, and unmounted, before the
    // directory that holds the mount point.
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_path.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

    /// Takes every free block.
    void fill() const {
        // O_APPEND lets a second call continue an existing filler instead of overwriting its
        // blocks. The assertion below returns from fill() alone, not from the test that called it.
        const int fd = ::open((m_path / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // A write that fits in part returns a short count above zero, so the loop goes on until a
        // write yields nothing.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // Single bytes use up any space that was too small for the larger writes.
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void makeRoom() const { fs::remove(m_path / "filler"); }
    // A remount changes the flags of the existing mount and keeps its files. The kernel refuses it
    // while a file on the disk is open for writing, so call it when no run is active.
    bool remountReadOnly() const {
        return ::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path m_path;
    // Stays false when the mount failed, so the destructor does not try to unmount something this
    // object did not mount.
    bool m_mounted = false;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. The caller supplies the closing semicolon.
#define SKIP_UNLESS_MOUNTED(disk)                                                                  \
    if (!(disk).mounted())                                                                         \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)"

// The common command line of a simulated programming run. Tests append their own options at the
// end. The settle time is kept at 10 ms unless a test needs a long wait to interrupt.
Args programArgs(const fs::path& counter, const fs::path& log, const fs::path& trace,
                 const std::string& settleMs = "10") {
    return {"program",    "--simulate",       "--settle",       settleMs,
            "--json",     "--id-sys-counter", counter.string(), "--log",
            log.string(), "--trace",          trace.string()};
}

// ---------------------------------------------------------------------------
// The counter file

TEST(Kt7301Counter, StationsWhoseCountersAreLinksToOneFileNeverShareANumber) {
    ScratchDir dir;
    fs::create_directories(dir / "shared");
    WriteText(dir / "shared" / "counter", "700\n");
    fs::create_directories(dir / "station1");
    fs::create_directories(dir / "station2");
    // One absolute link, one relative link to a link: both lead to the same file.
    fs::create_symlink(dir / "shared" / "counter", dir / "station1" / "counter");
    fs::create_symlink("../station1/counter", dir / "station2" / "counter");

    Kt7301 first(programArgs(dir / "station1" / "counter", dir / "log1", dir / "t1.vcd"),
                 dir.path());
    Kt7301 second(programArgs(dir / "station2" / "counter", dir / "log2", dir / "t2.vcd"),
                  dir.path());
    const auto r1 = first.wait(), r2 = second.wait();
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    ASSERT_EQ(r2.exitCode, 0) << r2.err;
    EXPECT_EQ((std::set<std::string>{r1.json().at("id_sys"), r2.json().at("id_sys")}),
              (std::set<std::string>{"700", "701"}));
    EXPECT_TRUE(fs::is_symlink(dir / "station1" / "counter"));
    EXPECT_TRUE(fs::is_symlink(dir / "station2" / "counter"));
    EXPECT_EQ(ReadFile(dir / "shared" / "counter"), "702\n");
    EXPECT_TRUE(fs::exists(dir / "shared" / "counter.lock"));
    EXPECT_FALSE(fs::exists(dir / "station1" / "counter.lock"));
}

TEST(Kt7301Counter, AFifoCounterOrLogIsRefusedAtOnceAndNothingIsSent) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    WriteText(dir / "counter", "5\n");
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"--id-sys-counter", (dir / "fifo").string()}, "is a FIFO"},
        {{"--id-sys-counter", (dir / "counter").string(), "--log", (dir / "fifo").string()},
         "is a FIFO"},
    };
    for (const auto& [extra, says] : cases) {
        Args args{"program", "--simulate", "--trace", (dir / "t.vcd").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto start = Clock::now();
        const auto r = RunKt7301(args, dir.path());
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << "no wait for a reader";
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_TRUE(tracedLevels(dir / "t.vcd").empty());
        EXPECT_EQ(ReadFile(dir / "counter"), "5\n");
    }
}

TEST(Kt7301Counter, ACounterThatCannotBeAdvancedStopsBeforeTheFirstPortWrite) {
    ScratchDir dir;
    SmallDisk disk(dir / "disk", "64k");
    SKIP_UNLESS_MOUNTED(disk);
    const fs::path counter = disk / "counter", log = dir / "log", trace = dir / "t.vcd";
    WriteText(counter, "42\n");
    WriteText(disk / "counter.lock", "");

    disk.fill();
    auto r = RunKt7301(programArgs(counter, log, trace), dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("could not be advanced"), std::string::npos) << r.err;
    EXPECT_TRUE(tracedLevels(trace).empty()) << "the board was never touched";
    EXPECT_EQ(ReadFile(counter), "42\n");

    disk.makeRoom();
    r = RunKt7301(programArgs(counter, log, trace), dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.json().at("id_sys"), "42");

    ASSERT_TRUE(disk.remountReadOnly());
    r = RunKt7301(programArgs(counter, log, trace), dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(counter), "43\n");
    EXPECT_EQ(passedNumbers(log), (std::multiset<std::string>{"42"}));
}

TEST(Kt7301Counter, AWaitForTheCountersLockSaysForWhomAndEndsOnCtrlC) {
    ScratchDir dir;
    WriteText(dir / "counter", "9\n");
    // Another station holds the lock.
    const int lock = ::open((dir / "counter.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(lock, 0);
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(lock, F_SETLK, &held), 0);

    const fs::path err = dir / "stderr";
    WriteText(err, "");
    Streams toFile;
    toFile.stderrPath = err.string();
    Kt7301 waiting(programArgs(dir / "counter", dir / "log", dir / "t.vcd"), dir.path(), toFile);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (ReadFile(err).find("waiting for the counter") == std::string::npos &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(ReadFile(err).find("process " + std::to_string(::getpid())), std::string::npos)
        << ReadFile(err);
    waiting.signal(SIGINT);
    const auto r = waiting.wait();
    EXPECT_EQ(r.endedBySignal, SIGINT) << ReadFile(err);
    EXPECT_NE(ReadFile(err).find("stopped by SIGINT"), std::string::npos) << ReadFile(err);
    EXPECT_TRUE(tracedLevels(dir / "t.vcd").empty());
    EXPECT_EQ(ReadFile(dir / "counter"), "9\n");
    ::close(lock);
}

// The operator's questions (Enter between boards, a board's barcode) wait on
// standard input; Ctrl-C ends them at once, and a number reserved for the
// board not yet programmed goes back.
TEST(Kt7301Stop, CtrlCAtTheOperatorsQuestionEndsTheRun) {
    struct Case {
        const char* question;
        Args more;
        const char* counterAfter;
    };
    for (const Case& c : {Case{"and press Enter", {"--count", "2"}, "10\n"},
                          Case{"and scan its barcode", {"--scan"}, "9\n"}}) {
        SCOPED_TRACE(c.question);
        ScratchDir dir;
        WriteText(dir / "counter", "9\n");
        // Standard input that never ends and never answers: a FIFO this test keeps open.
        ASSERT_EQ(::mkfifo((dir / "input").c_str(), 0600), 0);
        const int keepOpen = ::open((dir / "input").c_str(), O_RDWR);
        ASSERT_GE(keepOpen, 0);
        const fs::path err = dir / "stderr";
        WriteText(err, "");
        Streams streams;
        streams.stdinPath = (dir / "input").string();
        streams.stderrPath = err.string();
        auto args = programArgs(dir / "counter", dir / "log", dir / "t.vcd");
        args.insert(args.end(), c.more.begin(), c.more.end());
        Kt7301 station(args, dir.path(), streams);
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (ReadFile(err).find(c.question) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(ReadFile(err).find(c.question), std::string::npos) << ReadFile(err);
        station.signal(SIGINT);
        const auto r = station.wait();
        ::close(keepOpen);
        EXPECT_EQ(r.endedBySignal, SIGINT) << ReadFile(err);
        EXPECT_NE(ReadFile(err).find("stopped by SIGINT"), std::string::npos) << ReadFile(err);
        EXPECT_EQ(ReadFile(dir / "counter"), c.counterAfter);
    }
}

// ---------------------------------------------------------------------------
// One outcome on stdout, in the log and in the exit code

TEST(Kt7301Outcome, ALogThatCannotBeWrittenFailsTheBoardEverywhere) {
    ScratchDir dir;
    WriteText(dir / "counter", "300\n");
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--json", "--count", "1",
                              "--id-sys-counter", (dir / "counter").string(), "--log", "/dev/full"},
                             dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto out = r.json();
    EXPECT_EQ(out.at("ok"), false);
    EXPECT_NE(out.value("error", "").find("No space left on device"), std::string::npos) << out;
    EXPECT_NE(r.err.find("0 passed, 1 failed, 0 not run"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "counter"), "301\n")
        << "the board reached the bus with 300: the number stays spent";
}

TEST(Kt7301Outcome, ALogOnAFullDiskKeepsOnlyWholeLines) {
    ScratchDir dir;
    SmallDisk disk(dir / "disk", "64k");
    SKIP_UNLESS_MOUNTED(disk);
    const fs::path log = disk / "log.jsonl";
    // An earlier line that ends near the end of a page: the next one crosses into a page
    // the full disk does not have, so its write is cut short.
    const std::string earlier = "{\"earlier\":\"" + std::string(4000, 'a') + "\"}\n";
    WriteText(log, earlier);
    disk.fill();
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--json", "--log",
                              log.string(), "--count", "1"},
                             dir.path());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.json().at("ok"), false);
    EXPECT_NE(r.err.find("0 passed, 1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(log), earlier) << "the part of a line that fitted is taken back";
}

TEST(Kt7301Outcome, StdoutThatCannotBeWrittenIsNoSuccess) {
    ScratchDir dir;
    Streams toFullDisk;
    toFullDisk.stdoutPath = "/dev/full";
    // Both forms of output are tried, since the JSON and the plain text each have to notice the
    // failed write.
    for (const bool asJson : {true, false}) {
        Args args{"program", "--simulate", "--settle", "10"};
        if (asJson)
            args.push_back("--json");
        const auto r = RunKt7301(args, dir.path(), toFullDisk);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find("kt7301: standard output could not be written completely"),
                  std::string::npos)
            << r.err;
    }
}

TEST(Kt7301Outcome, ClosedStandardStreamsNeverLetTextIntoTheLog) {
    ScratchDir dir;
    const fs::path log = dir / "log.jsonl";
    // A newly opened file gets the lowest free descriptor. With 1 or 2 closed, the log could get
    // that number, and text meant for standard output or error would then be written into it.
    for (const auto& [closeOut, closeErr] : {std::pair{true, false}, {false, true}, {true, true}}) {
        Streams streams;
        streams.closeStdout = closeOut;
        streams.closeStderr = closeErr;
        // A failed board too: its "kt7301:" line on stderr must not reach the log either.
        for (const char* fault : {"none", "no-latch"}) {
            const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--sim-fault",
                                      fault, "--log", log.string(), "--count", "1"},
                                     dir.path(), streams);
            // A board that fails by itself gives 1. Elsewhere in these tests 2 stands for refused
            // arguments and 3 for files or streams that cannot be used.
            EXPECT_EQ(r.exitCode, std::string(fault) == "none" ? 0 : 1);
        }
    }
    const auto records = logRecords(log);
    // Three combinations of closed streams times two faults make six runs, and the failed boards
    // are logged as well. All runs append to the same log.
    EXPECT_EQ(records.size(), 6u);
    for (const auto& line : ReadLines(log))
        EXPECT_EQ(line.front(), '{') << line;
}

// ---------------------------------------------------------------------------
// Input rules

struct UsageCase {
    const char* name;
    Args args;
    // A part of the text expected on standard error, not the whole message.
    std::string says;
};

// GoogleTest finds this function by the argument's type and uses it when it describes the
// parameter; otherwise it would dump the bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class Kt7301InputRules : public testing::TestWithParam<UsageCase> {};

TEST_P(Kt7301InputRules, RefusedWithExit2AndNothingSent) {
    ScratchDir dir;
    const auto& c = GetParam();
    WriteText(dir / "counter", "1\n");
    Args args = c.args;
    args.insert(args.end(), {"--trace", (dir / "t.vcd").string()});
    for (auto& a : args)
        if (a == "COUNTER")
            a = (dir / "counter").string();
    const auto r = RunKt7301(args, dir.path());
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 600u) << "what is echoed is shortened";
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(tracedLevels(dir / "t.vcd").empty());
    EXPECT_EQ(ReadFile(dir / "counter"), "1\n");
}

const std::string Long(10'000, '7');

// Each row's name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. Names under .invalid are reserved and do not resolve, so the lease row
// has to be refused from its arguments without reaching a database. Port 70000 lies above 65535,
// the last x86 I/O address.
INSTANTIATE_TEST_SUITE_P(
    Options, Kt7301InputRules,
    testing::Values(
        UsageCase{"EmptyCounterPath", {"program", "--simulate", "--id-sys-counter", ""}, "empty"},
        UsageCase{"EmptyLogPath", {"program", "--simulate", "--log", ""}, "--log: an empty path"},
        UsageCase{"EmptyTracePath", {"write", "--simulate", "--trace", ""}, "--trace"},
        UsageCase{"EmptySerial", {"read", "--simulate", "--serial", ""}, "--serial"},
        UsageCase{"LeaseWithoutDatabase",
                  {"program", "--simulate", "--id-sys-counter", "COUNTER", "--db-lease", "900"},
                  "--db-lease needs the line's database"},
        UsageCase{"LeaseShorterThanABoard",
                  {"program", "--simulate", "--db", "host=db.invalid", "--log", "l", "--settle",
                   "20000", "--db-lease", "40"},
                  "shorter than one board"},
        UsageCase{"PortAboveTheIoSpace",
                  {"write", "--simulate", "--port", "70000"},
                  "outside the I/O addresses"},
        UsageCase{"NegativePort", {"write", "--simulate", "--port", "-1"}, "--port"},
        UsageCase{
            "HexSettle", {"program", "--simulate", "--settle", "0x10"}, "\"0x10\": not a number"},
        UsageCase{
            "ExponentCount", {"program", "--simulate", "--count", "1e3"}, "\"1e3\": not a number"},
        UsageCase{"SignedStep",
                  {"program", "--simulate", "--id-sys-counter", "COUNTER", "--id-sys-step", "+2"},
                  "not a number"},
        UsageCase{"HugeFieldValueIsEchoedShort",
                  {"write", "--simulate", "--tariff1", Long},
                  "--tariff1 \"" + Long.substr(0, 80) + "…\""},
        UsageCase{
            "HugeChoiceIsEchoedShort", {"read", "--simulate", "--sim-fault", Long}, "--sim-fault"},
        UsageCase{"HugeNumberIsEchoedShort",
                  {"program", "--simulate", "--count", Long + "x"},
                  "not a number"}),
    [](const testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Stop signals

/// The levels of one whole Write of the default fields, as the program sends them.
std::vector<std::uint16_t> wholeWrite(const ScratchDir& dir, const std::string& idSys) {
    const fs::path trace = dir / "whole.vcd";
    // Pass the number the counter will hand out: the reference is compared level by level with a
    // programming run, and both must send the same ID.
    const auto r = RunKt7301({"write", "--simulate", "--id-sys", idSys, "--trace", trace.string()},
                             dir.path());
    // This does not stop the caller when it fails, so callers check the size of the result before
    // they index into it.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto levels = tracedLevels(trace);
    fs::remove(trace);
    return levels;
}

struct StopCase {
    const char* name;
    const char* signalName;
    int signal;
    // By the shell's convention, 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM
    // (15), 129 for SIGHUP (1).
    int exitCode;
    std::string settleMs;
    Args extra;
    int afterMs;  ///< when the signal is sent
    bool pressed; ///< the stop came in the Read: the button was pressed
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class Kt7301Stop : public testing::TestWithParam<StopCase> {};

TEST_P(Kt7301Stop, TheBoardEndsAtItsDesignedLevelItsNumberGoesBackAndOneLineSaysSo) {
    ScratchDir dir;
    const auto& c = GetParam();
    WriteText(dir / "counter", "800\n");
    const auto reference = wholeWrite(dir, "800");
    ASSERT_FALSE(reference.empty());

    Args args = programArgs(dir / "counter", dir / "log", dir / "t.vcd", c.settleMs);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Kt7301 station(args, dir.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(c.afterMs));
    station.signal(c.signal);
    const auto r = station.wait();

    // After its clean stop the program dies by the signal; its line keeps 128 + it.
    EXPECT_EQ(r.endedBySignal, c.signal) << r.err;
    const auto out = r.json();
    EXPECT_EQ(out.at("ok"), false);
    const std::string says = "interrupted by " + std::string(c.signalName);
    EXPECT_NE(out.value("error", "").find(says), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir / "counter"), "800\n") << "the number is given back";
    const auto records = logRecords(dir / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("ok"), false);
    EXPECT_EQ(records[0].at("exit_code"), c.exitCode);
    EXPECT_NE(records[0].value("error", "").find(says), std::string::npos);

    const auto levels = tracedLevels(dir / "t.vcd");
    ASSERT_GE(levels.size(), reference.size()) << "the Write was sent whole before the stop";
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), levels.begin()));
    if (c.pressed) {
        EXPECT_NE(std::find(levels.begin() + static_cast<long>(reference.size()), levels.end(),
                            std::uint16_t{1}),
                  levels.end());
        EXPECT_EQ(levels.back(), 0) << "the push-button is never left pressed";
    } else {
        EXPECT_EQ(levels.size(), reference.size()) << "nothing after the Write";
        EXPECT_EQ(levels.back(), 4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, Kt7301Stop,
    testing::Values(
        // The settle time after the Write: 60 s, stopped after 3 s.
        StopCase{"SigintInTheSettleTime", "SIGINT", SIGINT, 130, "60000", {}, 3000, false},
        StopCase{"SigtermInTheSettleTime", "SIGTERM", SIGTERM, 143, "60000", {}, 3000, false},
        StopCase{"SighupInTheSettleTime", "SIGHUP", SIGHUP, 129, "60000", {}, 3000, false},
        // A meter that never answers: 21 presses of 300 ms; stopped in one of them.
        StopCase{"SigintDuringAPress",
                 "SIGINT",
                 SIGINT,
                 130,
                 "0",
                 {"--sim-fault", "no-answer"},
                 2500,
                 true}),
    [](const testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

TEST(Kt7301Stop, ASignalAtAnyMomentNeverCutsTheBitLoop) {
    ScratchDir dir;
    WriteText(dir / "counter", "900\n");
    const auto reference = wholeWrite(dir, "900");
    ASSERT_GT(reference.size(), 3u);
    // Where a Write may stop: after 4 4 (the first wait), after 4 4 6 (the second),
    // or after the bits (the third): then level 4 ends it.
    std::vector<std::vector<std::uint16_t>> allowed = {
        {reference[0], reference[1], 4}, {reference[0], reference[1], reference[2], 4}, reference};
    std::mt19937 random(20261216);
    int reachedTheBoard = 0;
    for (int run = 0; run < 16; ++run) {
        fs::remove(dir / "t.vcd");
        fs::remove(dir / "log");
        Kt7301 station(programArgs(dir / "counter", dir / "log", dir / "t.vcd"), dir.path());
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200'000)(random)));
        station.signal(SIGINT);
        const auto r = station.wait();
        SCOPED_TRACE("run " + std::to_string(run) + ": " + r.err);
        EXPECT_EQ(ReadFile(dir / "counter"), "900\n");
        // Before the handlers were in place or after the clean stop: by the signal.
        EXPECT_EQ(r.endedBySignal, SIGINT);
        const auto levels = tracedLevels(dir / "t.vcd");
        if (levels.empty())
            continue; // stopped before the board (the handlers, the lock, the reservation)
        ++reachedTheBoard;
        const std::vector<std::uint16_t> write(
            levels.begin(),
            levels.begin() + static_cast<long>(std::min(levels.size(), reference.size())));
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), write), allowed.end())
            << levels.size() << " levels: the Write stopped outside a wait";
        EXPECT_TRUE(levels.back() == 4 || levels.back() == 0) << levels.back();
        EXPECT_EQ(logRecords(dir / "log").size(), 1u);
    }
    std::cout << reachedTheBoard << " of 16 stops came while the board was being programmed\n";
}

// ---------------------------------------------------------------------------
// Pipes whose reader went away, and shell loops

namespace pipes {

/// Opens the reading end of the FIFO at `path` without waiting for a writer,
/// then makes it blocking: a program can then open its end at once.
int openReader(const fs::path& path) {
    // Read and write: a read before the program has opened its end then waits
    // for data instead of seeing an end of file at once, and the open does not
    // block. Once this descriptor is closed nobody reads the pipe.
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

/// Reads from `fd` until `until` arrived or the writer closed.
std::string readUntil(int fd, char until) {
    std::string text;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    // Bounded: a program that never writes fails the test instead of hanging it.
    while (::poll(&ready, 1, 60'000) == 1 && ::read(fd, &c, 1) == 1) {
        text += c;
        if (c == until)
            break;
    }
    return text;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace pipes

// The trace's reader exits after the header: the program's next trace write
// meets a dead pipe in the middle of the Write. The Write goes on (the board's
// outcome stands), the trace error is said once, the line is logged, exit 3.
TEST(Kt7301BrokenPipe, ATraceReaderThatExitsMidWriteIsATraceErrorNotADeath) {
    ScratchDir dir;
    WriteText(dir / "counter", "500\n");
    const fs::path trace = dir / "trace.fifo";
    ASSERT_EQ(::mkfifo(trace.c_str(), 0600), 0);
    const int reader = pipes::openReader(trace);
    ASSERT_GE(reader, 0);
    Kt7301 station(programArgs(dir / "counter", dir / "log", trace), dir.path());
    const std::string header = pipes::readUntil(reader, '\n');
    ::close(reader);
    const auto r = station.wait();

    ASSERT_EQ(r.endedBySignal, 0) << "killed by SIGPIPE";
    EXPECT_FALSE(header.empty());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    const auto out = r.json();
    EXPECT_EQ(out.at("ok"), true) << "the board verified: its outcome stands";
    EXPECT_NE(out.value("trace_error", "").find("Broken pipe"), std::string::npos) << out;
    const auto records = logRecords(dir / "log");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("ok"), true);
    EXPECT_EQ(records[0].at("exit_code"), 3);
    EXPECT_EQ(ReadFile(dir / "counter"), "501\n") << "the verified board's number is spent";
    EXPECT_EQ(pipes::occurrences(r.err, "Broken pipe"), 1u) << r.err;
}

// `kt7301 program --json ... | head -1`: the reader leaves after board 1. Board
// 2 is programmed and logged, its result meets the dead pipe, the run stops
// there with exit 3 and one message, and no third board is touched.
TEST(Kt7301BrokenPipe, StdoutIntoAPipeThatClosedStopsTheRunAfterThatBoard) {
    ScratchDir dir;
    WriteText(dir / "counter", "600\n");
    const fs::path out = dir / "stdout.fifo", answers = dir / "answers.fifo";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(answers.c_str(), 0600), 0);
    const int operatorAnswers = ::open(answers.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(operatorAnswers, 0);
    const int head = pipes::openReader(out);
    ASSERT_GE(head, 0);
    Streams streams;
    streams.stdinPath = answers.string();
    streams.stdoutPath = out.string();
    Args args = programArgs(dir / "counter", dir / "log", dir / "t.vcd");
    args.insert(args.end(), {"--count", "5"});
    Kt7301 station(args, dir.path(), streams);
    const std::string first = pipes::readUntil(head, '\n');
    ::close(head);
    // The next board starts only now, with nobody left to read its result.
    ASSERT_EQ(::write(operatorAnswers, "\n\n\n\n", 4), 4);
    const auto r = station.wait();
    ::close(operatorAnswers);

    ASSERT_EQ(r.endedBySignal, 0) << "killed by SIGPIPE";
    EXPECT_EQ(json::parse(first).at("ok"), true);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(pipes::occurrences(r.err, "standard output could not be written completely"), 1u)
        << r.err;
    EXPECT_NE(r.err.find("2 passed, 0 failed, 3 not run; ID sys used: 600–601 (2 boards)"), std::string::npos)
        << r.err;
    const auto records = logRecords(dir / "log");
    ASSERT_EQ(records.size(), 2u) << "board 2 is logged, board 3 never started";
    EXPECT_EQ(records[1].at("ok"), true);
    EXPECT_EQ(ReadFile(dir / "counter"), "602\n");
}

// Ctrl-C in a terminal reaches the whole foreground process group: the shell
// running a loop of stations and the station. After its clean stop the station
// dies by SIGINT, so the shell ends the loop instead of starting the next run.
TEST(Kt7301Stop, CtrlCToAShellLoopOfRunsEndsTheLoop) {
    ScratchDir dir;
    const fs::path log = dir / "log", started = dir / "started";
    const std::string loop = "for i in 1 2 3; do echo $i >> '" + started.string() + "'; '" +
                             std::string(KT7301_PATH) +
                             "' program --simulate --settle 60000 --json --log '" + log.string() +
                             "' > /dev/null 2>&1; done";
    std::string bash = "/bin/bash", dashC = "-c";
    char* argv[] = {bash.data(), dashC.data(), const_cast<char*>(loop.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0); // a group of its own, as a terminal's job
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, argv[0], nullptr, &attributes, argv, environ), 0);
    posix_spawnattr_destroy(&attributes);

    // The first station, once its stop handlers are in place, sits in its settle time.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool settling = false;
    while (!settling && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, name, state, parent;
            if (!(stat >> pid >> name >> state >> parent) || parent != std::to_string(shell) ||
                name != "(kt7301)")
                continue;
            std::ifstream status(entry.path() / "status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1U)
                    settling = true;
        }
    }
    ASSERT_TRUE(settling) << "the first station never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(::kill(-shell, SIGINT), 0);

    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (::waitpid(shell, &status, WNOHANG) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Clock::now() >= end) {
        ::kill(-shell, SIGKILL);
        ::waitpid(shell, &status, 0);
        FAIL() << "the loop went on after Ctrl-C";
    }
    EXPECT_EQ(ReadLines(started).size(), 1u) << "the loop started another run";
    const auto records = logRecords(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("error"), "interrupted by SIGINT");
    EXPECT_EQ(records[0].at("exit_code"), 130) << "the line keeps what a shell reports";
}

} // namespace
