// The station's records against odd files: hard-linked and set-back
// counters, huge and deeply nested log lines, writers sharing one log, job
// files that nest without end, and the summary of the numbers used.

#include "production/board_history.h"
#include "production/counter_file_id_source.h"
#include "production/file_writes.h"
#include "production/id_sys_ranges.h"
#include "production/json_lines_recorder.h"
#include "production/log_lines.h"
#include "production/program_job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace kt::production {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test an empty directory of its own. The process id and the test's name are both in
// the path, so test processes running side by side do not touch each other's counters and logs.
class Records : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kt_records_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left when it ended before
        // TearDown.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on the file before the next line of a test opens it.
    static void put(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string get(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
};

TEST_F(Records, AHardLinkedCounterIsRefusedAtOpenAndWhenLinkedDuringTheRun) {
    put(dir / "counter", "100\n");
    // Both names now lead to one inode with a link count of 2, which is the number the error has
    // to give.
    fs::create_hard_link(dir / "counter", dir / "other");
    std::string error;
    EXPECT_FALSE(CounterFileIdSource::open((dir / "counter").string(), 1, error));
    EXPECT_NE(error.find("2 hard links"), std::string::npos) << error;
    EXPECT_NE(error.find("symbolic links"), std::string::npos) << error; // the fix
    EXPECT_EQ(get(dir / "counter"), "100\n");

    fs::remove(dir / "other");
    auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->reserve(error), 100u) << error;
    ASSERT_TRUE(source->commit(100, error));
    // The link is made after a number was reserved and committed, so the check at open cannot
    // catch it; reserve() has to look at the link count again.
    fs::create_hard_link(dir / "counter", dir / "other");
    EXPECT_FALSE(source->reserve(error));
    EXPECT_NE(error.find("hard links"), std::string::npos) << error;
    // The second name shows the same bytes as the first, so 101 here means the refused reservation
    // left the file as the commit of 100 had it.
    EXPECT_EQ(get(dir / "other"), "101\n") << "nothing advanced behind the other name's back";
}

TEST_F(Records, ACounterSetBackBelowANumberThisRunSpentStopsTheNextReservation) {
    put(dir / "counter", "1000\n");
    std::string error;
    auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error);
    ASSERT_TRUE(source) << error;
    // After this loop 1001 is the highest number spent, and it is the bound the set-back checks
    // below are measured against.
    for (std::uint32_t n : {1000u, 1001u}) {
        ASSERT_EQ(source->reserve(error), n) << error;
        ASSERT_TRUE(source->commit(n, error));
    }
    // A failed board's number given back is not spent: reserving it again is right.
    ASSERT_EQ(source->reserve(error), 1002u);
    source->release(1002);
    // Getting 1002 a second time shows that release() put the number back in the file and did not
    // mark it as spent.
    ASSERT_EQ(source->reserve(error), 1002u) << error;
    source->release(1002);

    // The file holds the next number to hand out, so 1001 is already too low: it would give out a
    // spent number again. The lowest value that could pass is 1002.
    for (const char* setBack : {"1000\n", "1001\n", "0\n"}) {
        put(dir / "counter", setBack);
        EXPECT_FALSE(source->reserve(error)) << setBack;
        // The length less one drops the newline, since the message gives the bare number.
        EXPECT_NE(error.find("set back to " + std::string(setBack, std::strlen(setBack) - 1)),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find("already spent ID sys 1001"), std::string::npos) << error;
        EXPECT_EQ(get(dir / "counter"), setBack) << "left as the person set it";
    }
    put(dir / "counter", "5000\n"); // forward is always fine
    EXPECT_EQ(source->reserve(error), 5000u) << error;
}

TEST_F(Records, TheCounterFileIsReadWholeUpToASaneSize) {
    std::string error;
    // The file is 5004 digits long and its value is in the last four. A reader that stopped after
    // a short buffer would see nothing but zeros and take the counter for 0.
    put(dir / "counter", std::string(5000, '0') + "1000\n");
    auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->reserve(error), 1000u) << error;
    source->release(1000);
    // The same open source meets the larger file, so the size limit has to hold at each
    // reservation and not just at open. The value 7 is never reached.
    put(dir / "counter", std::string(100'000, '0') + "7\n");
    EXPECT_FALSE(source->reserve(error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

// The take-back of a short write runs under the log's lock, so it can only
// ever remove its own line: while another descriptor holds the lock, record()
// writes nothing, and it goes on once the lock is let go.
TEST_F(Records, TheLogAppendWaitsForAnotherWriterHoldingTheFile) {
    const auto path = dir / "log.jsonl";
    std::string error;
    auto log = JsonLinesRecorder::open(path.string(), error);
    ASSERT_TRUE(log) << error;
    // A second open of the path gives a lock holder apart from the recorder's descriptor, so the
    // two exclude each other although they live in one process.
    const int other = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    std::optional<ExclusiveFileLock> held(std::in_place, other, 0);
    ASSERT_TRUE(held->held());
    // record() blocks while the lock is held, so it runs on its own thread and keeps its error
    // text in a local of that thread.
    auto appended = std::async(std::launch::async, [&] {
        std::string why;
        return log->record(json{{"n", 1}}, why);
    });
    EXPECT_EQ(appended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(get(path), "") << "written while another writer held the log";
    // Written with the lock still held, which fixes the order of the two lines: n 0 has to stand
    // before n 1 in the final file.
    ASSERT_TRUE(writeAll(other, "{\"n\":0}\n"));
    // The lock must go before appended.get(), or this thread would wait for a record() that is
    // itself waiting for the lock.
    held.reset();
    EXPECT_TRUE(appended.get());
    EXPECT_EQ(get(path), "{\"n\":0}\n{\"n\":1}\n");
    ::close(other);
}

TEST(LogLines, LongLinesAreReadPastAndCountedNeverHeld) {
    const std::string big(5000, 'x');
    std::istringstream in("a\n" + big + "\n\nb\n" + big + "c"); // the last line has no end
    LogLineReader lines(in, 100);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (std::string line; lines.next(line);)
        got.emplace_back(lines.lineNumber(), line);
    const std::vector<std::pair<std::size_t, std::string>> expected = {{1, "a"}, {3, ""}, {4, "b"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(lines.skipped(), (std::vector<std::size_t>{2, 5}));
}

TEST(LogLines, NestingIsCappedBeforeParsingAndStringsDoNotCount) {
    // The brackets balance, so this is well-formed JSON and its depth is the only ground for
    // discarding it.
    EXPECT_TRUE(ParseLogLine(std::string(100'000, '[') + std::string(100'000, ']')).is_discarded());
    EXPECT_TRUE(ParseLogLine(R"({"a":[[[[)" + std::string(40, '{')).is_discarded());
    // The escaped quote sits in the middle of the string. A scan that took it for the closing
    // quote would count the two brackets after it as nesting.
    const std::string brackets = R"({"error":")" + std::string(1000, '[') + R"(\"[["})";
    EXPECT_EQ(ParseLogLine(brackets).at("error").get<std::string>(),
              std::string(1000, '[') + "\"[[");
    // The levels are the outer object, the object under a, the array under b and the object inside
    // it, which makes 4. The brackets in the string "]]]" neither open nor close one.
    EXPECT_EQ(JsonNestingDepth(R"({"a":{"b":[1,{"c":"]]]"}]}})", 100), 4);
}

TEST(LogLines, PassedMeansVerifiedWithItsNumberSpentWhateverTheExitCode) {
    const json verified = {{"ok", true}};
    struct Case {
        json line;
        bool passed;
    };
    // Three things must hold together: operation is program, ok is the boolean true, and verify.ok
    // is true. A text "true" does not count, a line without verify is not passed, and a line that
    // is no object gives false instead of throwing.
    const std::vector<Case> cases = {
        {{{"operation", "program"}, {"ok", true}, {"exit_code", 0}, {"verify", verified}}, true},
        // the trace could not be written: the board is good and its number spent
        {{{"operation", "program"},
          {"ok", true},
          {"exit_code", 3},
          {"verify", verified},
          {"trace_error", "No space left on device"}},
         true},
        // verified, but its record or number failed: programmed again
        {{{"operation", "program"}, {"ok", false}, {"exit_code", 3}, {"verify", verified}}, false},
        {{{"operation", "program"}, {"ok", true}, {"verify", {{"ok", false}}}}, false},
        {{{"operation", "program"}, {"ok", true}}, false},
        {{{"operation", "write"}, {"ok", true}, {"verify", verified}}, false},
        {{{"operation", "program"}, {"ok", "true"}, {"verify", verified}}, false},
        {json::array(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPassedBoardLine(c.line), c.passed) << c.line.dump();
}

TEST_F(Records, TheLookUpPassesOverHugeAndDeepLinesSaysSoOnceAndFindsTheRest) {
    const auto path = dir / "log.jsonl";
    const json passed = {{"operation", "program"},   {"ok", true},     {"exit_code", 3},
                         {"verify", {{"ok", true}}}, {"board", "B-1"}, {"record_id", "r1"},
                         {"id_sys", "1000"}};
    put(path, passed.dump() + "\n" + R"({"board":"B-1","x":")" +
                  std::string(kMaxLogLineBytes + 10, 'y') + "\"}\n" + R"({"board":"B-1","x":)" +
                  std::string(100'000, '[') + "\n");
    std::vector<std::string> notices;
    LogBoardHistory history(path.string(), [&](const std::string& m) { notices.push_back(m); });
    // The second look-up meets the same two lines again, and the count of notices below must still
    // be 1.
    for (int lookUp = 0; lookUp < 2; ++lookUp) {
        std::optional<PassedBoard> found;
        std::string error;
        ASSERT_TRUE(history.lastPassed("B-1", found, error)) << error;
        ASSERT_TRUE(found) << "a board that passed with a trace error is passed";
        // The record found is the one with exit_code 3, since the exit code has no say in whether
        // a board passed.
        EXPECT_EQ(found->recordId, "r1");
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("2 lines"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("line 2, 3"), std::string::npos) << notices[0];
}

TEST(JobNesting, EveryFormOfDeepNestingIsRefusedBeforeTheParserAndAJobStillReads) {
    // A dotted key makes a table for each part, so this single line nests 40,000 deep without one
    // bracket. Counting brackets alone would let it through.
    std::string dotted = "name = \"j\"\n[production]\nx";
    for (int i = 0; i < 40'000; ++i)
        dotted += ".a";
    dotted += " = 1\n";
    std::string header = "name = \"j\"\n[a";
    for (int i = 0; i < 40'000; ++i)
        header += ".\"a\"";
    header += "]\n";
    // The spaces around the dots in the array-of-tables header must not hide its 200 parts. In the
    // last entry 30 rounds of a.b.c make about 90 levels from just 30 braces, so key parts and
    // braces have to be added up together.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"dotted key", dotted},
        {"table header", header},
        {"array of tables", "name = \"j\"\n[[a" +
                                [] {
                                    std::string parts;
                                    for (int i = 0; i < 200; ++i)
                                        parts += " . b";
                                    return parts;
                                }() +
                                "]]\n"},
        {"arrays", "name = \"j\"\nx = " + std::string(10'000, '[') + "\n"},
        {"inline tables and keys", "name = \"j\"\nx = " +
                                       [] {
                                           std::string t;
                                           for (int i = 0; i < 30; ++i)
                                               t += "{ a.b.c = ";
                                           return t;
                                       }() +
                                       "1\n"},
    };
    for (const auto& [what, text] : refused) {
        std::string error;
        EXPECT_FALSE(ParseProgramJob(text, "j.toml", error)) << what;
        // The last two texts never close what they open, so a parser would reject them as well.
        // Looking for the depth message shows that the nesting check spoke first.
        EXPECT_NE(error.find("nested deeper than"), std::string::npos) << what << ": " << error;
    }
    std::string error;
    // Dots in a comment, in both kinds of string and in the number 1.5e3 are not key separators
    // and must not add depth. The complaint about tariff1 concerns a parsed value, so getting it
    // shows that the text went through the nesting check and the parser.
    const auto job = ParseProgramJob(
        "name = \"j\" # a.b.c.d.e\ndescription = \"" + std::string(100, '.') +
            "\"\n"
            "[fields]\nsigns = { total = false }\ntariff1 = 1.5e3\n[production]\ncount = 3\n"
            "log = '''a.b.c." +
            std::string(100, '.') + "'''\n",
        "j.toml", error);
    EXPECT_NE(error.find("tariff1 is a number with a fraction"), std::string::npos) << error;
    EXPECT_EQ(error.find("nested"), std::string::npos) << error;
}

TEST(JobPaths, AControlCharacterInAPathIsRefusedNamed) {
    // The doubled backslashes leave the escape itself in the TOML text, so the control character
    // comes into being only when the parser decodes the string. A check of the raw text would not
    // see it.
    for (const auto& [text, shown] :
         std::vector<std::pair<std::string, std::string>>{{"counter = \"c\\u0000ounter\"", "\\x00"},
                                                          {"log = \"l\\u001b[2Jog\"", "\\x1b"},
                                                          {"counter = \"c\\nx\"", "\\n"}}) {
        std::string error;
        EXPECT_FALSE(
            ParseProgramJob("name = \"j\"\n[production]\n" + text + "\n", "j.toml", error));
        EXPECT_NE(error.find("control character " + shown), std::string::npos) << error;
        // The message names the character in printable form, and the raw byte must not travel
        // along into a terminal or log. std::string can hold a zero byte, so find() does search
        // past one.
        EXPECT_EQ(error.find('\0'), std::string::npos);
        EXPECT_EQ(error.find('\x1b'), std::string::npos);
    }
}

TEST(IdSysRanges, RunsBecomeRangesAndTheCountEndsIt) {
    // The order of use is kept: 1000 after 1002 starts a new range and is not sorted in. Two
    // numbers with a gap stay a list, while four with an even gap become a range with its step.
    // Equal numbers are folded with a count, text that is no number is listed as it stands, and
    // leading zeros survive.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "none"},
        {{"1000"}, "1000 (1 board)"},
        {{"1000", "1001"}, "1000–1001 (2 boards)"},
        {{"1000", "1002"}, "1000, 1002 (2 boards)"},
        {{"1000", "1005", "1010", "1015"}, "1000–1015 step 5 (4 boards)"},
        {{"7", "7", "7"}, "7 ×3 (3 boards)"},
        {{"1000", "1001", "1002", "1000", "1001"}, "1000–1002, 1000–1001 (5 boards)"},
        {{"12", "1000", "abc", "abc", "1001"}, "12, 1000, abc, abc, 1001 (5 boards)"},
        {{"0012", "0013"}, "0012–0013 (2 boards)"},
    };
    for (const auto& [used, expected] : cases)
        EXPECT_EQ(IdSysRanges(used), expected);
    // 1000 to 1299 are 300 numbers, and 1301 leaves a gap of one, so it stands alone and brings
    // the count to 301.
    std::vector<std::string> day;
    for (int n = 1000; n <= 1299; ++n)
        day.push_back(std::to_string(n));
    day.push_back("1301");
    EXPECT_EQ(IdSysRanges(day), "1000–1299, 1301 (301 boards)");
}

} // namespace
} // namespace kt::production
