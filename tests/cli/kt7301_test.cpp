// The kt7301 program end to end, against the simulated board and meter, with
// no display: the program as scripts and production stations run it.

#include "kt7301_runner.h"
#include "support/ftdi_probe.h"
#include "traced_writes.h"

#include "ports/parallel/recording_port_access.h"
#include "programming/bus_sequence.h"
#include "programming/field_values.h"
#include "readout/readout_decoding.h"
#include "trace/vcd_trace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kt::test::Kt7301;
using kt::test::ReadFile;
using kt::test::ReadLines;
using kt::test::RunKt7301;
using kt::test::RunResult;
using kt::test::ScratchDir;
using kt::test::tracedWrites;
using nlohmann::json;
using Args = std::vector<std::string>;

// Gives the image in the form the program reports it: one string of eight upper-case hex digits
// per register word. Passing {} yields the image of the default fields, which is what a run
// without field options should send.
json hexWords(const kt::programming::WriteFieldValues& values) {
    json words = json::array();
    for (const auto w : kt::programming::RegisterWords(kt::programming::RegisterImageFor(values))) {
        // Eight digits and the terminating zero.
        char text[9];
        std::snprintf(text, sizeof text, "%08X", w);
        words.push_back(text);
    }
    return words;
}

/// The Read fields as the window shows them for the string in `read`.
void expectFieldsAsTheWindowShows(const json& read) {
    // The expected values come from decoding the raw string here, so this checks that the reported
    // fields agree with the reported string, not that they hold particular values.
    const auto string = read.at("string").get<std::string>();
    const auto fields = kt::readout::DecodeReadout(string);
    // ASSERT leaves this helper alone; the calling test goes on after the failure.
    ASSERT_TRUE(fields) << string;
    const auto& f = read.at("fields");
    EXPECT_EQ(f.at("tariff1"), fields->tariff1);
    EXPECT_EQ(f.at("tariff2"), fields->tariff2);
    EXPECT_EQ(f.at("tariff3"), fields->tariff3);
    EXPECT_EQ(f.at("tariff4"), fields->tariff4);
    EXPECT_EQ(f.at("total"), fields->total);
    EXPECT_EQ(f.at("id_man"), fields->idMan);
    EXPECT_EQ(f.at("id_sys"), fields->idSys);
}

TEST(Kt7301, HelpForTheProgramAndEachSubcommand) {
    ScratchDir dir;
    const auto top = RunKt7301({"--help"}, dir.path());
    EXPECT_EQ(top.exitCode, 0);
    for (const char* sub : {"write", "read", "program", "decode-trace", "ports", "doctor"}) {
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
        const auto help = RunKt7301({sub, "--help"}, dir.path());
        EXPECT_EQ(help.exitCode, 0) << sub;
        // The usage line must carry the subcommand's own name, so a subcommand that fell back to
        // the general help would fail here.
        EXPECT_NE(help.out.find("Usage: kt7301 " + std::string(sub)), std::string::npos)
            << help.out;
    }
    const auto program = RunKt7301({"program", "--help"}, dir.path());
    for (const char* option : {"--settle", "--id-sys-counter", "--count", "--no-wait",
                               "--keep-going", "--log", "--sim-fault", "--no-sign", "--direction"})
        EXPECT_NE(program.out.find(option), std::string::npos) << option;
}

TEST(Kt7301, WriteReadAndProgramWithTheDefaults) {
    ScratchDir dir;
    // Each run has its own simulated board: they run side by side.
    Kt7301 write({"write", "--simulate", "--json"}, dir.path());
    // The order of the waits below does not matter: the output goes to files, so a run that ends
    // early just stays unreaped until its turn.
    Kt7301 read({"read", "--simulate", "--json"}, dir.path());
    Kt7301 program({"program", "--simulate", "--json", "--settle", "10"}, dir.path());

    const auto w = write.wait();
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const auto wj = w.json();
    EXPECT_EQ(wj.at("ok"), true);
    EXPECT_EQ(wj.at("operation"), "write");
    // No field option was given, so the program's defaults must match those of a default
    // WriteFieldValues.
    EXPECT_EQ(wj.at("image"), hexWords({}));
    // The number is reported as entered, with seven digits; the readout further down pads it to
    // eight, 01234567.
    EXPECT_EQ(wj.at("id_sys"), "1234567");
    EXPECT_TRUE(w.err.empty()) << "no progress on a pipe: " << w.err;

    const auto r = read.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto rj = r.json();
    EXPECT_EQ(rj.at("operation"), "read");
    // Nothing was latched on this board: the meter reports the all-zero image.
    EXPECT_EQ(rj.at("read").at("fields").at("tariff1"), "-0000000");
    // Even an all-zero readout has to decode, with its cleared sign shown as a minus.
    expectFieldsAsTheWindowShows(rj.at("read"));
    // A read sends nothing, so it has no image to report.
    EXPECT_FALSE(rj.contains("image"));

    const auto p = program.wait();
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const auto pj = p.json();
    EXPECT_EQ(pj.at("ok"), true);
    EXPECT_EQ(pj.at("image"), hexWords({}));
    EXPECT_EQ(pj.at("verify"), (json{{"ok", true}, {"mismatches", json::array()}}));
    EXPECT_EQ(pj.at("read").at("fields").at("id_sys"), "01234567");
    expectFieldsAsTheWindowShows(pj.at("read"));
    // The waits are part of the run, so the total can never be the smaller of the two.
    EXPECT_GE(pj.at("duration_ms").get<int>(), pj.at("waits_ms").get<int>());
    EXPECT_TRUE(p.err.empty()) << p.err;
}

// Uses a pseudo-terminal as the program's stderr. A thread drains the master side during the run,
// since a full terminal buffer would block the program in its write.
TEST(Kt7301, ProgressOnlyWhenStderrIsATerminal) {
    ScratchDir dir;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname returns a static buffer, so the name is copied at once.
    const std::string slavePath = ::ptsname(master);
    // Held open here, so that what the program wrote stays readable after it ends.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    std::string seen;
    // Tells the reader to stop. The text in seen belongs to the reader thread until join, so it
    // needs no lock.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buffer[512];
        while (!done) {
            pollfd p{master, POLLIN, 0};
            // The 50 ms limit lets the loop look at done even when no more output arrives.
            if (::poll(&p, 1, 50) > 0) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, static_cast<std::size_t>(n));
            }
        }
    });
    kt::test::Streams toTerminal;
    // With stderr sent elsewhere nothing is captured, so r.err stays empty and the progress has to
    // be looked for in seen.
    toTerminal.stderrPath = slavePath;
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--json"}, dir.path(),
                             toTerminal);
    // Gives the reader two poll periods to fetch what was still in the terminal when the program
    // ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    // Must come before seen is read and before the descriptors are closed.
    reader.join();
    ::close(slave);
    ::close(master);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(seen.find("Writing: 320 of 320 bits sent"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Reading: cycle 1 of 21"), std::string::npos) << seen;
    EXPECT_EQ(r.out.find("Writing"), std::string::npos) << "stdout holds only the JSON";
    // Called for its check alone: stdout as a whole must parse as JSON.
    r.json();
}

// Three boards are asked for, but the input holds one Enter. Board 1 starts without a prompt,
// board 2 uses the Enter, and board 3 meets the end of the input and is not run.
TEST(Kt7301, AsksForEachFurtherBoardOnTheTerminal) {
    ScratchDir dir;
    const auto answers = dir / "answers";
    {
        std::FILE* f = std::fopen(answers.c_str(), "w");
        std::fputs("\n", f); // Enter once: board 2 runs, board 3 finds the input ended
        std::fclose(f);
    }
    kt::test::Streams fromAnswers;
    fromAnswers.stdinPath = answers.string();
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--json", "--count", "3"},
                             dir.path(), fromAnswers);
    // Both boards that ran passed, yet the batch counts as failed because one of the three was not
    // run.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find("Insert board 1"), std::string::npos);
    EXPECT_NE(r.err.find("Insert board 2 of 3 and press Enter"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Insert board 3 of 3 and press Enter"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 passed, 0 failed, 1 not run"), std::string::npos) << r.err;
    std::size_t objects = 0;
    // Stdout holds several JSON objects here, so it cannot be parsed as one; their operation
    // entries are counted instead. Stepping by one after a match keeps find from returning the
    // same match again.
    for (std::size_t at = 0;
         (at = r.out.find("\"operation\":\"program\"", at)) != std::string::npos; ++at)
        ++objects;
    EXPECT_EQ(objects, 2u) << "one JSON object per board on stdout: " << r.out;
}

TEST(Kt7301, HumanReadableOutputNamesTheResult) {
    ScratchDir dir;
    const auto r = RunKt7301({"program", "--simulate", "--settle", "0"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("program: ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verify:  ok"), std::string::npos) << r.out;
    // Without --json the image is still shown as hex words, with a blank between them.
    EXPECT_NE(r.out.find("F0000000 F0000000"), std::string::npos) << r.out;
}

// Each round starts four programs with random fields and keeps the same values in sets, so that
// sets[i] is what runs[i] must report. The seed appears in failure messages, so a failing set of
// fields can be produced again.
TEST(Kt7301, RandomFieldSetsAreProgrammedAndVerified) {
    ScratchDir dir;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Makes 1 to maxLength digits, each drawn freely, so leading zeros such as 007 occur.
    const auto digits = [&](std::size_t maxLength) {
        std::string text(std::uniform_int_distribution<std::size_t>(1, maxLength)(random), '0');
        for (char& c : text)
            c = static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random));
        return text;
    };

    std::vector<kt::programming::WriteFieldValues> sets(4);
    std::vector<Kt7301> runs;
    for (auto& values : sets) {
        Args args{"program", "--simulate", "--json", "--settle", "10"};
        const char* names[] = {"tariff1", "tariff2", "tariff3", "tariff4", "total"};
        for (int i = 0; i < kt::programming::WriteFieldCount; ++i) {
            const auto field = static_cast<kt::programming::WriteField>(i);
            auto& text = values.text(field);
            // The slope is drawn from the accepted range, 1000 to 16383, since any other number
            // would be refused with exit code 2. The other fields may hold any digits up to their
            // greatest length.
            text = field == kt::programming::WriteField::Slope
                       ? std::to_string(std::uniform_int_distribution<int>(1000, 16383)(random))
                       : digits(kt::programming::FieldMaxLength(field));
            std::string option(kt::programming::FieldName(field));
            // Field names use underscores and options use dashes: id_man is given as --id-man.
            std::replace(option.begin(), option.end(), '_', '-');
            args.insert(args.end(), {"--" + option, text});
            // The sign rows come first among the fields, so i also indexes signs and names. A sign
            // is on unless --no-sign names its field, so the option is passed only for a cleared
            // one.
            if (i < kt::programming::SignRowCount && random() % 2) {
                values.signs[static_cast<std::size_t>(i)] = false;
                args.insert(args.end(), {"--no-sign", names[i]});
            }
        }
        values.directionB = random() % 2;
        args.insert(args.end(), {"--direction", values.directionB ? "B" : "A"});
        // Growing the vector moves the runs already started; the move constructor hands over the
        // pid, so no child is killed on the way.
        runs.emplace_back(args, dir.path());
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto r = runs[i].wait();
        // Stopping here leaves later runs unwaited; their destructors kill and reap them.
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const auto j = r.json();
        EXPECT_EQ(j.at("image"), hexWords(sets[i]));
        EXPECT_EQ(j.at("verify").at("ok"), true) << j.dump();
        // Compared as text, so leading zeros must survive: an entry of 007 is reported as 007, not
        // as 7.
        EXPECT_EQ(j.at("id_sys"), sets[i].text(kt::programming::WriteField::IdSys));
        expectFieldsAsTheWindowShows(j.at("read"));
    }
}

// Covers three outcomes: no string is accepted and the read fails, noise is skipped and the run
// passes, or the read works but its values fail the verify.
TEST(Kt7301, EachSimulatedFaultEndsAsTheReadoutDecides) {
    ScratchDir dir;
    const auto run = [&](const char* fault) {
        return Kt7301({"program", "--simulate", "--json", "--settle", "10", "--sim-fault", fault},
                      dir.path());
    };
    // All side by side: a failing readout runs its full 21 cycles (7.8 s).
    std::map<std::string, Kt7301> runs;
    // All five are started before the first wait, so the test takes about as long as its slowest
    // run rather than the sum of them.
    for (const char* fault : {"split", "short", "no-answer", "noise", "no-latch"})
        runs.emplace(fault, run(fault));

    for (const char* fault : {"split", "short", "no-answer"}) {
        SCOPED_TRACE(fault);
        const auto r = runs.at(fault).wait();
        EXPECT_EQ(r.exitCode, 1);
        const auto j = r.json();
        EXPECT_EQ(j.at("ok"), false);
        // No string was accepted, so read is present but null; look at it before reaching for its
        // fields.
        EXPECT_TRUE(j.at("read").is_null());
        EXPECT_NE(j.at("error").get<std::string>().find("Error reading from device!"),
                  std::string::npos);
        // The message has to appear in both places: in the JSON for scripts and on stderr for
        // people.
        EXPECT_NE(r.err.find("Error reading from device!"), std::string::npos) << r.err;
    }

    // Short bursts of noise ahead of the string: each is discarded and the string accepted.
    const auto noise = runs.at("noise").wait();
    EXPECT_EQ(noise.exitCode, 0) << noise.out;
    EXPECT_EQ(noise.json().at("verify").at("ok"), true);

    // The board never latched the Write: the meter reports its power-up registers.
    const auto r = runs.at("no-latch").wait();
    // The same exit code as a failed read; the error text and the mismatches tell the two apart.
    EXPECT_EQ(r.exitCode, 1);
    const auto j = r.json();
    EXPECT_EQ(j.at("ok"), false);
    EXPECT_NE(j.at("error").get<std::string>().find("verify"), std::string::npos);
    // Every field that differs is listed, not just the first, and the array comparison also fixes
    // their order. The tariffs and the total differ in the sign alone: their digits are zero on
    // both sides.
    const json expected = json::array({
        {{"field", "tariff1"}, {"expected", "+0000000"}, {"reported", "-0000000"}},
        {{"field", "tariff2"}, {"expected", "+0000000"}, {"reported", "-0000000"}},
        {{"field", "tariff3"}, {"expected", "+0000000"}, {"reported", "-0000000"}},
        {{"field", "tariff4"}, {"expected", "+0000000"}, {"reported", "-0000000"}},
        {{"field", "total"}, {"expected", "+0000000"}, {"reported", "-0000000"}},
        {{"field", "id_man"}, {"expected", "1234"}, {"reported", "000"}},
        {{"field", "id_sys"}, {"expected", "01234567"}, {"reported", "00000000"}},
    });
    EXPECT_EQ(j.at("verify").at("mismatches"), expected);
    EXPECT_EQ(j.at("verify").at("ok"), false);
}

// One command line that must be refused. The name becomes part of the test's name, so it must be
// unique and hold letters, digits or underscores.
struct UsageCase {
    const char* name;
    Args args;
    const char* says; ///< on stderr
    // Without this, googletest would print the parameter as raw bytes.
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class Kt7301Usage : public testing::TestWithParam<UsageCase> {};

// Exit code 2 means the command line itself is wrong, as against 3 for something that cannot be
// opened and 1 for a board that failed. The refusal has to come before any port access, which the
// trace would show.
TEST_P(Kt7301Usage, RefusedWithExit2AndNothingSent) {
    ScratchDir dir;
    const auto& c = GetParam();
    const fs::path trace = dir / "t.vcd";
    Args args = c.args;
    // Added to all cases, so that a write to the port would leave something to count.
    args.insert(args.end(), {"--trace", trace.string()});
    const auto r = RunKt7301(args, dir.path());
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    // An empty text is found in any string, so NoSubcommand, which gives none, is judged by the
    // other checks.
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(tracedWrites(trace), 0u);
}

// The limits are tested from just outside: 999 and 16384 around the slope's range of 1000 to
// 16383, and five digits where four are allowed. Cases without --simulate must be refused for
// their options, not for a bus that this machine lacks.
INSTANTIATE_TEST_SUITE_P(
    FieldsAndOptions, Kt7301Usage,
    testing::Values(
        UsageCase{"LetterInATariff",
                  {"write", "--simulate", "--tariff1", "12a"},
                  "--tariff1 \"12a\": not a number"},
        UsageCase{
            "EmptyTotal", {"program", "--simulate", "--total", ""}, "--total \"\": not a number"},
        UsageCase{"SignedTariffIsNoDigits",
                  {"write", "--simulate", "--tariff2", "-12"},
                  "--tariff2 \"-12\": not a number"},
        UsageCase{"HexIdMan", {"write", "--simulate", "--id-man", "$12"}, "--id-man \"$12\""},
        UsageCase{"TrailingBlank", {"write", "--simulate", "--id-sys", "12 "}, "--id-sys \"12 \""},
        UsageCase{
            "TooLongIdMan", {"write", "--simulate", "--id-man", "12345"}, "longer than 4 digits"},
        UsageCase{"SlopeBelow",
                  {"write", "--simulate", "--slope", "999"},
                  "Slope must be between 1000 and 16383!"},
        UsageCase{"SlopeAbove",
                  {"program", "--simulate", "--slope", "16384"},
                  "Slope must be between 1000 and 16383!"},
        UsageCase{"SlopeNotANumber",
                  {"write", "--simulate", "--slope", "abc"},
                  "--slope \"abc\": not a number"},
        UsageCase{"TwoBadFieldsBothNamed",
                  {"write", "--simulate", "--tariff3", "x", "--slope", "1"},
                  "--tariff3"},
        UsageCase{"UnknownSignField", {"write", "--simulate", "--no-sign", "id_sys"}, "--no-sign"},
        UsageCase{"UnknownDirection", {"write", "--simulate", "--direction", "C"}, "--direction"},
        UsageCase{"UnknownOption", {"write", "--simulate", "--bogus"}, "--bogus"},
        UsageCase{"UnknownFault", {"read", "--simulate", "--sim-fault", "smoke"}, "--sim-fault"},
        UsageCase{"FaultWithoutSimulation", {"read", "--sim-fault", "split"}, "needs --simulate"},
        UsageCase{
            "BadPortAddress", {"write", "--simulate", "--port", "LPT1"}, "Invalid Parallel port!"},
        UsageCase{"CounterAndIdSysTogether",
                  {"program", "--simulate", "--id-sys", "5", "--id-sys-counter", "c"},
                  "excludes"},
        UsageCase{"ZeroBoards", {"program", "--simulate", "--count", "0"}, "--count"},
        UsageCase{"UnknownBus", {"write", "--bus", "usb"}, "unknown bus \"usb\""},
        UsageCase{"FtdiWithoutSerial", {"read", "--bus", "ftdi:"}, "serial number"},
        UsageCase{"NoSubcommand", {"--simulate"}, ""}),
    [](const testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

// These command lines are well formed, but something they name cannot be used. The program must
// find that out before the first write to the port, whichever of the counter, the log, the board
// or the serial port it is.
TEST(Kt7301, WhatCannotBeOpenedExits3BeforeAnythingIsSent) {
    ScratchDir dir;
    const fs::path trace = dir / "t.vcd";
    std::FILE* f = std::fopen((dir / "bad-counter").c_str(), "w");
    std::fputs("twelve\n", f);
    std::fclose(f);
    f = std::fopen((dir / "big-counter").c_str(), "w");
    // One more than 9999999, the largest number with seven digits.
    std::fputs("10000000\n", f);
    std::fclose(f);

    struct Case {
        Args args;
        const char* says;
    };
    // The dollar sign marks a hexadecimal address: $278 is 2*256 + 7*16 + 8 = 632, the number in
    // the message. /dev/null exists but is not a terminal, so it cannot serve as a serial port.
    std::vector<Case> cases{
        {{"program", "--simulate", "--id-sys-counter", (dir / "bad-counter").string()},
         "does not hold a number"},
        {{"program", "--simulate", "--id-sys-counter", (dir / "big-counter").string()},
         "past 9999999"},
        {{"program", "--simulate", "--id-sys-counter", (dir / "missing").string()},
         "cannot open the counter file"},
        {{"write", "--simulate", "--log", (dir / "no-such-dir" / "log").string()},
         "cannot open the log"},
        {{"write", "--simulate", "--port", "$278"}, "no simulated board at I/O address 632"},
        {{"read", "--simulate", "--serial", "/dev/null"}, "cannot open the serial port"},
    };
    // What these cases expect depends on the hardware present, so they are added only where no bus
    // can be found.
    if (!fs::exists("/proc/sys/dev/parport")) { // a machine without a parallel port
        cases.push_back({{"write", "--bus", "ppdev"}, "cannot open the parallel port"});
        if (!kt::test::anyFtdiAttached()) // ...and without an adapter: the default finds none
            cases.push_back({{"write"}, "--bus auto found no bus"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // A trace left by the case before would otherwise be counted for this one.
        fs::remove(trace);
        Args args = c.args;
        args.insert(args.end(), {"--trace", trace.string()});
        const auto r = RunKt7301(args, dir.path());
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(tracedWrites(trace), 0u);
    }
    // A refused run leaves the counter file as it found it.
    EXPECT_EQ(ReadFile(dir / "big-counter"), "10000000\n");
}

// One decimal number and a newline, the same form in which the tests expect the program to leave
// the file.
void writeCounter(const fs::path& path, unsigned value) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "%u\n", value);
    std::fclose(f);
}

// Reads one JSON record per line. A line that does not parse fails the test but still adds a null
// record, so that records[i] stays the record of line i.
std::vector<json> logRecords(const fs::path& log) {
    std::vector<json> records;
    for (const auto& line : ReadLines(log)) {
        json record;
        EXPECT_NO_THROW(record = json::parse(line)) << "a torn line: " << line;
        records.push_back(record);
    }
    return records;
}

// The counter file holds the next free number. Three boards from one run take 100 to 102, then two
// programs at the same time take 103 and 104, and the log gains one record for each board.
TEST(Kt7301, TheCounterNumbersBoardsInOrderAndTheLogKeepsEachOne) {
    ScratchDir dir;
    const fs::path counter = dir / "counter", log = dir / "log.jsonl";
    writeCounter(counter, 100);
    {
        // Lines from before the run, to show that the program appends to a log and does not start
        // it anew.
        std::FILE* f = std::fopen(log.c_str(), "w");
        std::fputs("{\"earlier\":\"line one\"}\n{\"earlier\":\"line two\"}\n", f);
        std::fclose(f);
    }
    const Args numbered{"program",          "--simulate",     "--settle", "10",        "--json",
                        "--id-sys-counter", counter.string(), "--log",    log.string()};
    Args three = numbered;
    three.insert(three.end(), {"--count", "3", "--no-wait"});
    const auto r = RunKt7301(three, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 100, 101 and 102 are used, so 103 is next.
    EXPECT_EQ(ReadFile(counter), "103\n");
    EXPECT_NE(r.err.find("3 passed, 0 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ID sys used: 100–102 (3 boards)"), std::string::npos) << r.err;

    // Two stations at once on the same counter: the second waits for the first.
    Kt7301 a(numbered, dir.path());
    Kt7301 b(numbered, dir.path());
    const auto ra = a.wait(), rb = b.wait();
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    ASSERT_EQ(rb.exitCode, 0) << rb.err;
    EXPECT_EQ(ReadFile(counter), "105\n");
    // Which of the two gets the counter first is open, so the pair is compared as a set.
    std::set<std::string> concurrent{ra.json().at("id_sys"), rb.json().at("id_sys")};
    EXPECT_EQ(concurrent, (std::set<std::string>{"103", "104"}));

    const auto lines = ReadLines(log);
    // Two earlier lines, three boards of the first run and one for each of the two stations.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "{\"earlier\":\"line one\"}");
    EXPECT_EQ(lines[1], "{\"earlier\":\"line two\"}");
    const auto records = logRecords(log);
    std::vector<std::string> ids;
    std::set<std::string> recordIds;
    // Starts after the two earlier lines, which have none of these entries.
    for (std::size_t i = 2; i < records.size(); ++i) {
        const auto& rec = records[i];
        ids.push_back(rec.at("id_sys"));
        recordIds.insert(rec.at("record_id").get<std::string>());
        EXPECT_EQ(rec.at("ok"), true);
        EXPECT_EQ(rec.at("exit_code"), 0);
        EXPECT_EQ(rec.at("operation"), "program");
        EXPECT_EQ(rec.at("verify").at("ok"), true);
        EXPECT_EQ(rec.at("fields").at("id_sys"), rec.at("id_sys"));
        // The default port, $378 in hexadecimal: 3*256 + 7*16 + 8 = 888.
        EXPECT_EQ(rec.at("ports").at("parallel"), 888);
        EXPECT_EQ(rec.at("ports").at("serial"), "com1");
        EXPECT_EQ(rec.at("read").at("string").get<std::string>().size(), 75u);
        EXPECT_EQ(rec.at("time").get<std::string>().back(), 'Z');
        EXPECT_EQ(rec.at("record_id").get<std::string>().size(), 32u);
    }
    // Order is certain only within one run; the last two records may come either way round.
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3),
              (std::vector<std::string>{"100", "101", "102"}));
    EXPECT_EQ(std::set<std::string>(ids.begin() + 3, ids.end()), concurrent);
    // All five record IDs differ, also between separate processes. In the image below, ID 100
    // reads 00000100: each decimal digit takes one hex digit.
    EXPECT_EQ(recordIds.size(), 5u);
    // The number is what went into word 6.
    EXPECT_EQ(records[2].at("image")[6], "00000100");
}

// A number counts as spent only when its board passes. Here no board latches, so the counter has
// to stay at 500 whether the batch stops at the first failure or goes on.
TEST(Kt7301, AFailedBoardSpendsNoNumber) {
    ScratchDir dir;
    const fs::path counter = dir / "counter", log = dir / "log.jsonl";
    writeCounter(counter, 500);
    const auto r = RunKt7301({"program", "--simulate", "--settle", "10", "--json", "--sim-fault",
                              "no-latch", "--id-sys-counter", counter.string(), "--id-sys-step",
                              "10", "--log", log.string(), "--count", "2", "--no-wait"},
                             dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(ReadFile(counter), "500\n");
    EXPECT_NE(r.err.find("0 passed, 1 failed, 1 not run; ID sys used: none"), std::string::npos)
        << r.err;
    const auto records = logRecords(log);
    ASSERT_EQ(records.size(), 1u) << "stops at the first failure";
    EXPECT_EQ(records[0].at("ok"), false);
    EXPECT_EQ(records[0].at("exit_code"), 1);
    // The record names the number that was tried, though it is still free. The same ID can thus
    // stand in several failed records, but in one passed record only.
    EXPECT_EQ(records[0].at("id_sys"), "500");

    // With --keep-going both boards run, and the good step is used once the board latches.
    const auto k = RunKt7301({"program", "--simulate", "--settle", "10", "--json", "--sim-fault",
                              "no-latch", "--id-sys-counter", counter.string(), "--log",
                              log.string(), "--count", "2", "--no-wait", "--keep-going"},
                             dir.path());
    EXPECT_EQ(k.exitCode, 1);
    // One record from the first batch and two from this one, as --keep-going runs the second board
    // after the failure.
    EXPECT_EQ(logRecords(log).size(), 3u);
    EXPECT_EQ(ReadFile(counter), "500\n");
}

// Kills programs at arbitrary points of their work and then checks what they left: whole log
// lines, no ID in two passed records, and a counter beyond all passed IDs.
TEST(Kt7301, ProgramsKilledAtRandomMomentsNeverShareANumber) {
    ScratchDir dir;
    const unsigned seed = std::random_device{}();
    // The seed repeats the delays, but not exactly what the program was doing when the kill came.
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Four lanes side by side, each with its own counter and log, five kills each.
    constexpr int Lanes = 4, KillsPerLane = 5;
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < Lanes; ++lane) {
        lanes.emplace_back([&, lane] {
            // A generator must not be shared between threads without a lock, so each lane has its
            // own, with its own seed.
            std::mt19937 random(seed + static_cast<unsigned>(lane));
            const fs::path counter = dir / ("counter" + std::to_string(lane));
            const fs::path log = dir / ("log" + std::to_string(lane));
            writeCounter(counter, 1000);
            const Args args{"program",          "--simulate",     "--settle", "10",        "--json",
                            "--id-sys-counter", counter.string(), "--log",    log.string()};
            for (int k = 0; k < KillsPerLane; ++k) {
                Kt7301 run(args, dir.path());
                // Up to 1.5 s, so that a kill may fall during start-up, in the middle of a run or
                // after its end.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random)));
                // Harmless if the program has already ended: its pid is not given away until
                // wait() reaps it.
                run.kill();
                run.wait();
            }
            // Gives the lane a passed board even if all five kills came early; the check for a
            // non-empty verified set depends on it.
            Kt7301(args, dir.path()).wait(); // one that runs to its end
        });
    }
    // The lanes write the logs and counters, so these are read only after all lanes have ended.
    for (auto& t : lanes)
        t.join();

    for (int lane = 0; lane < Lanes; ++lane) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        // This is also the check for torn lines: a record cut off by a kill would not parse.
        const auto records = logRecords(dir / ("log" + std::to_string(lane)));
        ASSERT_FALSE(records.empty());
        std::set<std::string> verified;
        unsigned highest = 0;
        for (const auto& rec : records) {
            // A failed board spends no number, so its ID may rightly appear again.
            if (rec.at("ok") != true)
                continue;
            const auto id = rec.at("id_sys").get<std::string>();
            // insert reports false when the ID was already there, that is, when two passed boards
            // share it.
            EXPECT_TRUE(verified.insert(id).second) << "ID sys " << id << " given twice";
            highest = std::max(highest, static_cast<unsigned>(std::stoul(id)));
        }
        EXPECT_FALSE(verified.empty());
        // Greater is enough: a kill may leave a gap in the numbers, but the next board must never
        // get one that was already used.
        EXPECT_GT(std::stoul(ReadFile(dir / ("counter" + std::to_string(lane)))), highest);
    }
}

// A round trip: the image decoded from the recorded port writes must be the one that the write
// reported, with the fields in readable form.
TEST(Kt7301, DecodeTraceFindsTheWrittenWords) {
    ScratchDir dir;
    const fs::path trace = dir / "write.vcd";
    const auto w = RunKt7301({"write", "--simulate", "--json", "--tariff1", "1234567", "--no-sign",
                              "tariff2", "--direction", "A", "--trace", trace.string()},
                             dir.path());
    ASSERT_EQ(w.exitCode, 0) << w.err;
    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const auto report = d.json();
    EXPECT_EQ(report.at("writes"), 96964);
    ASSERT_EQ(report.at("runs").size(), 1u);
    const auto& run = report.at("runs")[0];
    EXPECT_EQ(run.at("accepted"), true);
    EXPECT_EQ(run.at("image"), w.json().at("image"));
    EXPECT_EQ(run.at("fields").at("tariff1"), "+1234567");
    // --no-sign shows up as a minus, while tariff1 keeps its default plus.
    EXPECT_EQ(run.at("fields").at("tariff2"), "-0000000");
    EXPECT_EQ(run.at("fields").at("direction"), "A");
    // Not given on the command line, so this is the default slope.
    EXPECT_EQ(run.at("fields").at("slope"), "11389");

    const auto human = RunKt7301({"decode-trace", trace.string()}, dir.path());
    EXPECT_NE(human.out.find("run 1 at"), std::string::npos) << human.out;
    const auto missing = RunKt7301({"decode-trace", (dir / "none.vcd").string()}, dir.path());
    // A missing trace file counts as something that cannot be opened, hence 3 and not 2.
    EXPECT_EQ(missing.exitCode, 3);
}

TEST(Kt7301, TraceVectorsAreReadBackAndNeedATrace) {
    ScratchDir dir;
    const fs::path trace = dir / "vectors.vcd";
    const auto w =
        RunKt7301({"write", "--simulate", "--json", "--trace", trace.string(), "--trace-vectors"},
                  dir.path());
    ASSERT_EQ(w.exitCode, 0) << w.err;
    // The extra signal must really be in the file, or the decoding below would prove nothing about
    // it.
    EXPECT_NE(ReadFile(trace).find(" level "), std::string::npos);
    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    ASSERT_EQ(d.exitCode, 0) << d.err;
    // The added vectors must not disturb the decoder, which has to find the same image as in a
    // plain trace.
    EXPECT_EQ(d.json().at("runs")[0].at("image"), w.json().at("image"));

    const auto alone = RunKt7301({"write", "--simulate", "--trace-vectors"}, dir.path());
    // The option has no meaning alone, so this is a usage error, refused with exit code 2.
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("--trace-vectors needs --trace"), std::string::npos) << alone.err;
}

// Builds a trace by hand through the tracer, with no kt7301 process, because the program's own
// Write would not stop after 12 bits. The trace then holds a broken run followed by a whole one.
TEST(Kt7301, DecodeTraceGivesTheReasonOfARejectedRun) {
    ScratchDir dir;
    const fs::path trace = dir / "cut.vcd";
    {
        // A run cut short after 12 bits, then a whole Write.
        kt::ports::parallel::RecordingPortAccess board;
        kt::ports::SteadyTickSource ticks;
        // Passes the writes on to the recording board and notes them in the trace. The enclosing
        // block destroys the tracer before decode-trace opens the file.
        kt::trace::TracingPortAccess tracer(board, ticks, trace.string());
        ASSERT_TRUE(tracer.traceError().empty()) << tracer.traceError();
        // Going from Rest to Enabled opens a run, and the return to Rest ends it.
        tracer.writeWord(888, kt::programming::bus_level::Rest);
        tracer.writeWord(888, kt::programming::bus_level::Enabled);
        // Each pass is one zero bit: clock high, low and high again, every phase held for
        // WritesPerPhase writes.
        for (int bit = 0; bit < 12; ++bit) {
            tracer.writeRepeated(888, kt::programming::bus_level::ZeroClockHigh,
                                 kt::programming::WritesPerPhase);
            tracer.writeRepeated(888, kt::programming::bus_level::ZeroClockLow,
                                 kt::programming::WritesPerPhase);
            tracer.writeRepeated(888, kt::programming::bus_level::ZeroClockHigh,
                                 kt::programming::WritesPerPhase);
        }
        // Ends the short run at 12 bits, so that the next one is counted from zero.
        tracer.writeWord(888, kt::programming::bus_level::Rest);
        tracer.writeWord(888, kt::programming::bus_level::Enabled);
        kt::programming::ClockOutImage(kt::programming::RegisterImageFor({}), tracer, 888);
        tracer.writeWord(888, kt::programming::bus_level::Rest);
    }
    const auto d = RunKt7301({"decode-trace", "--json", trace.string()}, dir.path());
    // A rejected run is a finding, not a failure of decode-trace, so the exit code is still 0.
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const auto runs = d.json().at("runs");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].at("accepted"), false);
    EXPECT_EQ(runs[0].at("reason"), "wrong bit count: 12 bits instead of 320");
    // The broken run must not affect the one after it, which is decoded in full.
    EXPECT_EQ(runs[1].at("accepted"), true);
    EXPECT_EQ(runs[1].at("image"), hexWords({}));
}

} // namespace
