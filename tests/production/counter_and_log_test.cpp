/*
 * Exercises the file-backed ID counter, the JSON-lines log and record ids with real files, locks
 * and a forked process, checking the disk as well as the return values. A counter source holds its
 * lock from open until it is destroyed. In between, each number goes through reserve, which writes
 * the advanced value at once, and then commit, which keeps that value, or release, which tries to
 * put the old one back. Failures come back as an empty result plus a text in the error string, so
 * the tests look for fragments of that text.
 */
#include "production/counter_file_id_source.h"
#include "production/json_lines_recorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kt::production::CounterFileIdSource;
using kt::production::JsonLinesRecorder;

// The directory name joins the process id and the test name, so test processes running at the same
// time don't share a counter or a lock file.
class Files : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kt_production_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again: a lock file or FIFO left by a killed run would otherwise
        // change what open finds here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The temporary stream closes at the end of the statement, so the text is on disk when put
    // returns. An existing file is truncated and rewritten under the same name.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    // Gives an empty string for a missing file as well as for an empty one, so a test that cares
    // about the difference has to ask fs::exists.
    static std::string get(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
};

TEST(CounterText, AcceptsDecimalDigitsOnly) {
    EXPECT_EQ(kt::production::ParseCounterText("42\n"), 42u);
    // Surrounding blanks and leading zeros are accepted; the zeros don't switch the reading to
    // octal.
    EXPECT_EQ(kt::production::ParseCounterText("  0009999999 "), 9999999u);
    EXPECT_FALSE(kt::production::ParseCounterText(""));
    EXPECT_FALSE(kt::production::ParseCounterText("\n"));
    EXPECT_FALSE(kt::production::ParseCounterText("-1"));
    EXPECT_FALSE(kt::production::ParseCounterText("12 3"));
    EXPECT_FALSE(kt::production::ParseCounterText("0x10"));
    // Twenty nines are more than 64 bits can hold (about 1.8e19), so the parser has to notice the
    // overflow instead of returning a wrapped number.
    EXPECT_FALSE(kt::production::ParseCounterText("99999999999999999999"));
}

// The step is 5: reserving 100 writes 105, releasing writes 100 again, and committing leaves 105
// for the next reservation. A crash between reserve and commit therefore loses a number but can't
// hand it out twice.
TEST_F(Files, AReservationSpendsTheNumberFirstAndAFailedBoardGivesItBack) {
    put(dir / "counter", "100\n");
    std::string error;
    auto source = CounterFileIdSource::open((dir / "counter").string(), 5, error);
    ASSERT_TRUE(source) << error;
    EXPECT_TRUE(fs::exists(dir / "counter.lock"));

    EXPECT_EQ(source->reserve(error), 100u);
    EXPECT_EQ(get(dir / "counter"), "105\n") << "spent on disk before the board sees it";
    // The refusal must leave the pending reservation intact, since the release that follows still
    // has to find 100 reserved.
    EXPECT_FALSE(source->reserve(error)) << "one reservation at a time";
    source->release(100);
    EXPECT_EQ(get(dir / "counter"), "100\n");

    EXPECT_EQ(source->reserve(error), 100u);
    ASSERT_TRUE(source->commit(100, error)) << error;
    EXPECT_EQ(get(dir / "counter"), "105\n");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"counter", "counter.lock"}))
        << "no temporary file is left beside the counter";
    EXPECT_EQ(source->reserve(error), 105u);
    // Here 105 is the pending number and 100 was committed earlier, so commit has to compare its
    // argument with the reservation.
    EXPECT_FALSE(source->commit(100, error)) << "a number that was not reserved";
}

// After reserving 10 with step 1 the file holds 11. The edit to 500 means that release no longer
// finds its own value, and writing 10 back would undo the new range. The number is given up with a
// notice instead.
TEST_F(Files, AHandEditIsReadAtTheNextReservationAndWinsOverAGiveBack) {
    put(dir / "counter", "10\n");
    std::string error;
    std::vector<std::string> notices;
    // The callback refers to notices, which is declared before the source and so outlives it.
    auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error,
                                            [&](const std::string& m) { notices.push_back(m); });
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->reserve(error), 10u);
    put(dir / "counter", "500\n"); // the operator sets a new range meanwhile
    source->release(10);
    EXPECT_EQ(get(dir / "counter"), "500\n");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("ID sys 10 stays unused"), std::string::npos) << notices[0];
    EXPECT_EQ(source->reserve(error), 500u);
}

// Both paths resolve to dir/real, and the lock file stands beside that file. With a lock beside
// each link, two stations could hold different locks and give out the same number.
TEST_F(Files, LinksLeadToOneCounterOneLockAndStayLinks) {
    put(dir / "real", "700\n");
    fs::create_directories(dir / "a");
    fs::create_symlink(dir / "real", dir / "a" / "counter");
    // A relative target is resolved from the directory of the link, so b leads to a/counter and
    // from there to real.
    fs::create_symlink("a/counter", dir / "b"); // a relative link to a link
    std::string error;
    auto first = CounterFileIdSource::open((dir / "a" / "counter").string(), 1, error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->realPath(), fs::canonical(dir / "real").string());
    ASSERT_EQ(first->reserve(error), 700u);
    ASSERT_TRUE(first->commit(700, error));
    // Replacing the file under the link's own name would turn the link into a separate counter, so
    // the write has to go to the resolved path.
    EXPECT_TRUE(fs::is_symlink(dir / "a" / "counter"));
    EXPECT_TRUE(fs::exists(dir / "real.lock"));
    EXPECT_FALSE(fs::exists(dir / "a" / "counter.lock"));

    // The lock goes with the source, so the first one has to end before the second opens the same
    // counter.
    first.reset();
    auto second = CounterFileIdSource::open((dir / "b").string(), 1, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->reserve(error), 701u);
    EXPECT_TRUE(fs::is_symlink(dir / "b"));
    EXPECT_EQ(get(dir / "real"), "702\n");
}

// A plain open of a FIFO for reading blocks until a writer appears. None ever comes here, so a
// missing check would show as a hanging test, not as a failed expectation.
TEST_F(Files, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_directories(dir / "folder");
    put(dir / "counter", "1\n");
    ASSERT_EQ(::mkfifo((dir / "counter.lock").c_str(), 0644), 0);
    const std::pair<fs::path, const char*> cases[] = {
        {dir / "fifo", "is a FIFO"},
        {dir / "folder", "is a directory"},
        {"/dev/null", "is a character device"},
        {dir / "counter", "lock file"}, // its lock file is a FIFO
    };
    for (const auto& [path, reason] : cases) {
        std::string error;
        EXPECT_FALSE(CounterFileIdSource::open(path.string(), 1, error)) << path;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

// A file lock belongs to the opened file, not to its name. Once the name leads to a new file, the
// held lock no longer keeps other stations out, so reserve has to compare the two before it spends
// a number.
TEST_F(Files, ALockFileReplacedUnderTheStationStopsTheNextReservation) {
    put(dir / "counter", "3\n");
    std::string error;
    auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->reserve(error), 3u);
    ASSERT_TRUE(source->commit(3, error));
    fs::remove(dir / "counter.lock"); // a cleanup script; another station may lock a new one
    put(dir / "counter.lock", "");
    EXPECT_FALSE(source->reserve(error));
    EXPECT_NE(error.find("removed or replaced"), std::string::npos) << error;
    // The 4 was written when 3 was reserved; a 5 would mean that the refusal came after the write.
    EXPECT_EQ(get(dir / "counter"), "4\n") << "nothing reserved";
}

// Open succeeds on bad content because the text is judged at each reservation, when a hand edit
// may have changed it. An empty file is an error, not a zero.
TEST_F(Files, ACounterThatIsNoIdSysIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"10000000\n", "past 9999999"}, {"abc\n", "does not hold a number"}, {"", "does not hold"}};
    for (const auto& [text, reason] : cases) {
        put(dir / "counter", text);
        std::string error;
        // The source ends with each pass of the loop, which frees the lock for the next case on
        // the same counter.
        auto source = CounterFileIdSource::open((dir / "counter").string(), 1, error);
        ASSERT_TRUE(source) << error;
        EXPECT_FALSE(source->reserve(error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
    std::string error;
    // A missing counter is reported rather than created, so a mistyped path can't start a new
    // range.
    EXPECT_FALSE(CounterFileIdSource::open((dir / "missing").string(), 1, error));
    EXPECT_NE(error.find("cannot open the counter file"), std::string::npos) << error;
}

TEST_F(Files, ASecondProcessWaitsForTheLockUntilTheFirstLetsGo) {
    put(dir / "counter", "7\n");
    const std::string path = (dir / "counter").string();
    std::string error;
    auto first = CounterFileIdSource::open(path, 1, error);
    ASSERT_TRUE(first) << error;

    // The child sends W from the waiting notice and then one character for its result, which lets
    // the parent order the steps without sleeping.
    int toParent[2];
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit: running on into the fixture's TearDown would delete the
    // directory under the parent.
    if (child == 0) {
        // Tells the parent when it starts to wait, then once it holds the lock and its number.
        std::string e;
        auto second = CounterFileIdSource::open(
            path, 1, e, [&](const std::string&) { (void)!::write(toParent[1], "W", 1); });
        const auto n = second ? second->reserve(e) : std::nullopt;
        // One character is enough because the expected number is 8; a failed open or reservation
        // is sent as an exclamation mark.
        const char answer = n ? static_cast<char>('0' + *n) : '!';
        (void)!::write(toParent[1], &answer, 1);
        ::_exit(0);
    }
    ::close(toParent[1]);
    char c = 0;
    // With the parent's write end closed, a child that dies early makes this read return 0 instead
    // of blocking.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, 'W') << "the second open is told that it waits";
    ASSERT_EQ(first->reserve(error), 7u);
    ASSERT_TRUE(first->commit(7, error)) << error;
    first.reset(); // lets go of the lock
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    EXPECT_EQ(c, '8') << "the second one gets the next number";
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(toParent[0]);
}

TEST_F(Files, TheLogAppendsWholeLinesAndKeepsEarlierOnes) {
    const auto log = dir / "log.jsonl";
    // The second line has no newline, as after a crash in the middle of a write.
    put(log, "{\"earlier\":1}\n{\"torn\":");
    std::string error;
    auto recorder = JsonLinesRecorder::open(log.string(), error);
    ASSERT_TRUE(recorder) << error;
    ASSERT_TRUE(recorder->record({{"board", 1}}, error)) << error;
    // The byte 0xFF is never valid UTF-8, and nlohmann's dump throws on it by default, so the
    // recorder has to handle such text for the board to be logged.
    ASSERT_TRUE(recorder->record({{"board", 2}, {"text", std::string("bad \xff byte")}}, error));
    recorder.reset();

    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "{\"earlier\":1}");
    EXPECT_EQ(lines[1], "{\"torn\":") << "a torn line is ended, not glued to the next";
    EXPECT_EQ(nlohmann::json::parse(lines[2])["board"], 1);
    EXPECT_EQ(nlohmann::json::parse(lines[3])["board"], 2);
}

TEST_F(Files, ALogThatCannotBeOpenedSaysWhy) {
    std::string error;
    EXPECT_FALSE(JsonLinesRecorder::open(dir.string(), error)); // a directory
    EXPECT_NE(error.find(dir.string()), std::string::npos) << error;
}

TEST(RecordId, Is128RandomBitsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = kt::production::NewRecordId();
        // 32 hex digits of 4 bits each make the 128 bits.
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
