// Job files and barcodes through the real kt7301 program, in demo mode.
#include "kt7301_runner.h"
#include "traced_writes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kt::test::ReadLines;
using kt::test::RunKt7301;
using kt::test::RunResult;
using kt::test::ScratchDir;
using kt::test::tracedWrites;
using nlohmann::json;
using Args = std::vector<std::string>;

void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<json> logLines(const fs::path& path) {
    std::vector<json> lines;
    for (const auto& line : ReadLines(path))
        if (!line.empty())
            lines.push_back(json::parse(line));
    return lines;
}

// From the system's own tool, not from the code under test.
std::string sha256sum(const fs::path& path) {
    std::string command = "sha256sum '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char digest[65] = {};
    const std::size_t n = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, n);
}

struct JobCase {
    const char* what;
    std::string toml;
    int exitCode;
    std::vector<std::string> messages; ///< each on stderr (FILE is replaced by the job's path)
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.what;
}

class JobCheck : public testing::TestWithParam<JobCase> {};

TEST_P(JobCheck, ExitCodeAndPlacedMessage) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto job = dir / "j.toml";
    put(job, c.toml);
    const auto r = RunKt7301({"job", "check", job.string()}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    for (std::string expected : c.messages) {
        for (auto at = expected.find("FILE"); at != std::string::npos;
             at = expected.find("FILE", at + job.string().size()))
            expected.replace(at, 4, job.string());
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(expected), std::string::npos)
            << "expected: " << expected << "\nstdout: " << r.out << "\nstderr: " << r.err;
    }
    if (c.exitCode != 0) {
        EXPECT_EQ(r.out, "") << "nothing on stdout for a job that is not valid";
        // Every line of the diagnosis is placed in the job: none is torn by a stray line end.
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("kt7301: " + job.string() + ":", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, JobCheck,
    testing::Values(
        JobCase{"only a name", "name = \"line-a\"\n", 0, {"FILE: job \"line-a\" is valid"}},
        JobCase{"fields as numbers and texts",
                "name = \"a\"\n[fields]\ntariff1 = 12\nid_man = \"1234\"\nslope = \"16383\"\n"
                "signs = { total = false, tariff2 = true }\ndirection = \"A\"\n",
                0,
                {"tariff1 12 ", "id_man 1234", "slope 16383", "signs:   + + + + -",
                 "direction A"}},
        JobCase{"a counter, relative to the job",
                "name = \"a\"\n[production]\ncounter = \"next-id\"\nstep = 2\ncount = 5\n", 0,
                {"numbers: counter ", "/next-id (step 2)", "boards:  5\n"}},
        JobCase{"unknown key at the top",
                "name = \"a\"\ncolour = \"red\"\n", 2, {"FILE:2:1: unknown key \"colour\""}},
        JobCase{"unknown key in a table",
                "name = \"a\"\n[fields]\ntarif1 = \"1\"\n", 2,
                {"FILE:3:1: unknown key \"fields.tarif1\" (known in [fields]: tariff1"}},
        JobCase{"unknown sign", "name = \"a\"\n[fields]\nsigns = { id_sys = false }\n", 2,
                {"FILE:3:11: unknown key \"fields.signs.id_sys\""}},
        JobCase{"a text where a number belongs",
                "name = \"a\"\n[production]\ncount = \"5\"\n", 2,
                {"FILE:3:9: production.count is a text; expected a whole number"}},
        JobCase{"a text where a switch belongs",
                "name = \"a\"\n[production]\nkeep_going = \"yes\"\n", 2,
                {"FILE:3:14: production.keep_going is a text; expected true or false"}},
        JobCase{"a fraction", "name = \"a\"\n[production]\nsettle = 1.5\n", 2,
                {"FILE:3:10: production.settle is a number with a fraction"}},
        JobCase{"a table that is not one", "name = \"a\"\nports = \"888\"\n", 2,
                {"FILE:2:9: ports is a text; expected a table [ports]"}},
        JobCase{"every problem, in the file's order",
                "name = \"a\"\n[production]\ncount = \"5\"\nsettle = true\nshift = 2\n", 2,
                {"FILE:3:9: production.count", "FILE:4:10: production.settle",
                 "FILE:5:1: unknown key \"production.shift\""}},
        JobCase{"a field that is no number", "name = \"a\"\n[fields]\ntariff1 = \"12a\"\n", 2,
                {"FILE:3:11: fields.tariff1: --tariff1 \"12a\": not a number"}},
        JobCase{"a field too long", "name = \"a\"\n[fields]\nid_man = \"12345\"\n", 2,
                {"FILE:3:10: fields.id_man: --id-man \"12345\": longer than 4 digits"}},
        JobCase{"a slope out of range", "name = \"a\"\n[fields]\nslope = 999\n", 2,
                {"FILE:3:9: fields.slope: --slope \"999\": Slope must be between 1000 and 16383!"}},
        JobCase{"hexadecimal, refused as on the command line",
                "name = \"a\"\n[fields]\nslope = \"$3FFF\"\n", 2,
                {"FILE:3:9: fields.slope: --slope \"$3FFF\": not a number (decimal digits only)"}},
        JobCase{"a negative number", "name = \"a\"\n[fields]\ntotal = -5\n", 2,
                {"FILE:3:9: fields.total: --total \"-5\": not a number"}},
        JobCase{"reprogram without scan",
                "name = \"a\"\n[production]\nreprogram = true\nlog = \"l\"\n", 2,
                {"FILE:3:13: production.reprogram: --reprogram needs --scan"}},
        JobCase{"a count out of range", "name = \"a\"\n[production]\ncount = 0\n", 2,
                {"FILE:3:9: production.count: "}},
        JobCase{"a direction that does not exist", "name = \"a\"\n[fields]\ndirection = \"C\"\n",
                2, {"FILE:3:13: fields.direction: "}},
        JobCase{"a bad port address", "name = \"a\"\n[ports]\nport = \"0x\"\n", 2,
                {"FILE:3:8: ports.port: --port 0x: Invalid Parallel port!"}},
        JobCase{"a counter and a database",
                "name = \"a\"\n[production]\ncounter = \"c\"\ndb = \"host=x\"\nlog = \"l\"\n", 2,
                {"FILE:3:11: production.counter: --id-sys-counter cannot be used with the "
                 "line's database"}},
        JobCase{"a fixed ID sys and a counter",
                "name = \"a\"\n[fields]\nid_sys = \"5\"\n[production]\ncounter = \"c\"\n", 2,
                {"FILE:3:10: fields.id_sys: --id-sys cannot be used with --id-sys-counter "
                 "(FILE:5:11: production.counter)"}},
        JobCase{"a step without a counter", "name = \"a\"\n[production]\nstep = 2\n", 2,
                {"FILE:3:8: production.step: --id-sys-step needs --id-sys-counter"}},
        JobCase{"a database without a log", "name = \"a\"\n[production]\ndb = \"host=x\"\n", 2,
                {"FILE:3:6: production.db: --db needs --log"}},
        JobCase{"barcodes without a record", "name = \"a\"\n[production]\nscan = true\n", 2,
                {"FILE:3:8: production.scan: --scan needs --log"}},
        JobCase{"a fault without the simulation", "name = \"a\"\n[ports]\nsim_fault = \"short\"\n",
                2, {"FILE:3:13: ports.sim_fault: --sim-fault needs --simulate"}},
        JobCase{"no name", "[fields]\ntariff1 = \"1\"\n", 2, {"FILE:1:1: no name"}},
        JobCase{"a name with a control character", "name = \"a\\u0007b\"\n", 2,
                {"FILE:1:8: name \"a\\x07b\": holds a control character"}},
        JobCase{"a parse error about a line end, on one line", "name = n\n", 2,
                {"FILE:1:", "saw 'n\\n'"}},
        JobCase{"a name too long", "name = \"" + std::string(65, 'x') + "\"\n", 2,
                {"longer than 64 characters"}},
        JobCase{"not TOML", "name = \"a\"\n[fields\n", 2, {"FILE:2:"}},
        JobCase{"a key given twice", "name = \"a\"\nname = \"b\"\n", 2, {"FILE:2:"}}));

TEST(Kt7301Job, MissingOrUnreadableJobExits3) {
    ScratchDir dir;
    const auto missing = RunKt7301({"job", "check", (dir / "nope.toml").string()}, dir.path());
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("cannot open the job"), std::string::npos) << missing.err;
    const auto folder = RunKt7301({"program", "--simulate", "--job", dir.path().string()},
                                  dir.path());
    EXPECT_EQ(folder.exitCode, 3);
    EXPECT_NE(folder.err.find("is not a file"), std::string::npos) << folder.err;
}

TEST(Kt7301Job, TheDocumentedExampleIsValid) {
    ScratchDir dir;
    const auto r = RunKt7301({"job", "check", KT_SOURCE_DIR "/docs/example-job.toml"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("is valid"), std::string::npos) << r.out;
}

// What a job records besides the options' own effects; the rest of the line
// must be the line the same options typed out give.
json withoutRunFacts(json line) {
    for (const char* key : {"time", "record_id", "duration_ms", "job"})
        line.erase(key);
    return line;
}

TEST(Kt7301Job, AJobRunLogsWhatTheSameOptionsTypedLogPlusTheJob) {
    ScratchDir dir;
    fs::create_directories(dir / "jobs");
    const auto job = dir / "jobs" / "line-a.toml";
    put(job, "name = \"line-a\"\n"
             "[fields]\ntariff1 = \"12\"\ntotal = 4711\nid_man = \"1234\"\nid_sys = \"7654321\"\n"
             "slope = \"11389\"\nsigns = { tariff2 = false, total = true }\ndirection = \"A\"\n"
             "[ports]\nsimulate = true\n"
             "[production]\nsettle = 20\ncount = 2\nno_wait = true\nlog = \"line-a.jsonl\"\n"
             "keep_going = false\n[output]\njson = true\n");
    const auto typed = RunKt7301({"program", "--simulate", "--settle", "20", "--count", "2",
                                  "--no-wait", "--json", "--log", (dir / "typed.jsonl").string(),
                                  "--tariff1", "12", "--total", "4711", "--id-man", "1234",
                                  "--id-sys", "7654321", "--slope", "11389", "--no-sign",
                                  "tariff2", "--direction", "A"},
                                 dir.path());
    ASSERT_EQ(typed.exitCode, 0) << typed.err;
    const auto fromJob = RunKt7301({"program", "--job", job.string()}, dir.path());
    ASSERT_EQ(fromJob.exitCode, 0) << fromJob.err;

    // The job's relative log is beside the job, wherever the program was started.
    const auto jobLines = logLines(dir / "jobs" / "line-a.jsonl");
    const auto typedLines = logLines(dir / "typed.jsonl");
    ASSERT_EQ(jobLines.size(), 2u);
    ASSERT_EQ(typedLines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(withoutRunFacts(jobLines[i]), withoutRunFacts(typedLines[i]));
        EXPECT_FALSE(typedLines[i].contains("job"));
        EXPECT_EQ(jobLines[i].at("job"), (json{{"name", "line-a"},
                                               {"sha256", sha256sum(job)},
                                               {"file", job.string()},
                                               {"overridden", json::array()}}));
    }
    EXPECT_EQ(jobLines[0].at("fields").at("signs").at("tariff2"), false);
    EXPECT_EQ(jobLines[0].at("fields").at("direction"), "A");

    // The command line wins, and says so in the record.
    const auto overridden =
        RunKt7301({"program", "--job", job.string(), "--count", "1", "--tariff1", "99", "--log",
                   (dir / "override.jsonl").string()},
                  dir.path());
    ASSERT_EQ(overridden.exitCode, 0) << overridden.err;
    const auto lines = logLines(dir / "override.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("fields").at("tariff1"), "99");
    EXPECT_EQ(lines[0].at("fields").at("id_man"), "1234");
    const auto named = lines[0].at("job").at("overridden").get<std::set<std::string>>();
    EXPECT_EQ(named, (std::set<std::string>{"--count", "--tariff1", "--log"}));
    EXPECT_EQ(logLines(dir / "jobs" / "line-a.jsonl").size(), 2u) << "the job's log untouched";

    // A changed job is another version: another hash.
    put(job, ReadLines(job).empty() ? "" : kt::test::ReadFile(job) + "# shift B\n");
    const auto changed = RunKt7301({"program", "--job", job.string(), "--count", "1"}, dir.path());
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const auto after = logLines(dir / "jobs" / "line-a.jsonl");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(after[2].at("job").at("sha256"), after[0].at("job").at("sha256"));
    EXPECT_EQ(after[2].at("job").at("sha256"), sha256sum(job));
}

TEST(Kt7301Job, ABadJobSendsNothingAndNamesThePlace) {
    ScratchDir dir;
    const auto job = dir / "bad.toml";
    put(job, "name = \"a\"\n[ports]\nsimulate = true\n[fields]\nslope = 20000\n");
    const auto trace = dir / "t.vcd";
    const auto r = RunKt7301({"program", "--job", job.string(), "--trace", trace.string()},
                             dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(job.string() + ":5:9: fields.slope: --slope \"20000\""),
              std::string::npos)
        << r.err;
    EXPECT_EQ(tracedWrites(trace), 0u);
    // The same value typed on the command line wins over the job's bad one.
    const auto fixed = RunKt7301(
        {"program", "--job", job.string(), "--slope", "11389", "--settle", "20"}, dir.path());
    EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
}

TEST(Kt7301Job, ATypedOptionMayNeedWhatTheJobGives) {
    ScratchDir dir;
    const auto job = dir / "scan.toml";
    put(job, "name = \"scan\"\n[ports]\nsimulate = true\n[production]\nsettle = 20\n"
             "counter = \"next\"\nscan = true\nlog = \"scan.jsonl\"\n");
    put(dir / "next", "100\n");
    put(dir / "code", "Q-1\n");
    const auto scanned = kt::test::StdinFrom((dir / "code").string());
    const auto stepped = RunKt7301({"program", "--job", job.string(), "--id-sys-step", "5"},
                                   dir.path(), scanned);
    ASSERT_EQ(stepped.exitCode, 0) << stepped.err;
    EXPECT_EQ(kt::test::ReadFile(dir / "next"), "105\n");
    const auto refused = RunKt7301({"program", "--job", job.string()}, dir.path(), scanned);
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    const auto again =
        RunKt7301({"program", "--job", job.string(), "--reprogram"}, dir.path(), scanned);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto lines = logLines(dir / "scan.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].at("reprogram"), true);
    EXPECT_EQ(lines[2].at("id_sys"), "105") << "the refused board spent no number";
    EXPECT_EQ(lines[2].at("job").at("overridden"), json::array());
    EXPECT_EQ(kt::test::ReadFile(dir / "next"), "106\n");
}

// ---------------------------------------------------------------- barcodes

class Scan : public testing::Test {
protected:
    RunResult program(const std::string& answers, Args more, const std::string& trace = {}) {
        const auto input = dir / ("answers" + std::to_string(++runs));
        put(input, answers);
        Args args{"program", "--simulate", "--settle", "20", "--json", "--scan",
                  "--log",   log.string()};
        if (!trace.empty())
            args.insert(args.end(), {"--trace", (dir / trace).string()});
        args.insert(args.end(), more.begin(), more.end());
        return RunKt7301(args, dir.path(), kt::test::StdinFrom(input.string()));
    }

    ScratchDir dir;
    fs::path log = dir / "boards.jsonl";
    int runs = 0;
};

TEST_F(Scan, EachBoardsCodeReachesItsLineAndBadScansAreAskedAgain) {
    const auto r = program("\n" + std::string("BAD\x01") + "CODE\n" + std::string(300, 'x') +
                               "\n  B-0001 \r\nB-\xC3\xA4-0002\n",
                           {"--count", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Insert board 1 of 2 and scan its barcode"), std::string::npos);
    EXPECT_NE(r.err.find("Insert board 2 of 2 and scan its barcode"), std::string::npos);
    EXPECT_NE(r.err.find("no barcode (empty)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no barcode (holds a control character)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no barcode (longer than"), std::string::npos) << r.err;
    const auto lines = logLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].at("board"), "B-0001");
    EXPECT_EQ(lines[1].at("board"), "B-\xC3\xA4-0002");
    EXPECT_FALSE(lines[0].contains("reprogram"));
    EXPECT_NE(r.out.find("\"board\":\"B-0001\""), std::string::npos) << r.out;
}

TEST_F(Scan, ABoardThatPassedIsRefusedBeforeItsWriteUnlessReprogrammed) {
    ASSERT_EQ(program("B-7\n", {"--sim-fault", "no-latch", "--id-sys", "77"}).exitCode, 1)
        << "a failed board";
    const auto passed = program("B-7\n", {"--id-sys", "77"});
    ASSERT_EQ(passed.exitCode, 0) << "a failed board does not block its code: " << passed.err;
    const auto first = logLines(log).back();

    const auto again = program("B-7\n", {"--id-sys", "78"}, "again.vcd");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(tracedWrites(dir / "again.vcd"), 0u) << "nothing was sent";
    for (const std::string& fact :
         {std::string("already passed"), first.at("record_id").get<std::string>(),
          first.at("time").get<std::string>(), std::string("ID sys 77"),
          std::string("--reprogram")})
        EXPECT_NE(again.err.find(fact), std::string::npos) << fact << "\n" << again.err;
    auto lines = logLines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].at("exit_code"), 1);
    EXPECT_EQ(lines[2].at("ok"), false);
    EXPECT_EQ(lines[2].at("duplicate_of").at("record_id"), first.at("record_id"));
    EXPECT_FALSE(lines[2].contains("image"));

    const auto reprogrammed = program("B-7\n", {"--id-sys", "78", "--reprogram"}, "re.vcd");
    ASSERT_EQ(reprogrammed.exitCode, 0) << reprogrammed.err;
    EXPECT_GT(tracedWrites(dir / "re.vcd"), 0u);
    lines = logLines(log);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3].at("board"), "B-7");
    EXPECT_EQ(lines[3].at("reprogram"), true);
    EXPECT_EQ(lines[3].at("id_sys"), "78");
}

TEST_F(Scan, WithKeepGoingARefusedBoardIsSkippedAndTheRunGoesOn) {
    ASSERT_EQ(program("C-1\n", {}).exitCode, 0);
    const auto r = program("C-1\nC-2\n", {"--count", "2", "--keep-going"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("1 passed, 1 failed, 0 not run"), std::string::npos) << r.err;
    const auto lines = logLines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].contains("duplicate_of"));
    EXPECT_EQ(lines[2].at("board"), "C-2");
    EXPECT_EQ(lines[2].at("exit_code"), 0);
}

TEST_F(Scan, EndOfInputEndsTheRunCleanly) {
    const auto r = program("D-1\n", {"--count", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("stopped before board 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 passed, 0 failed, 2 not run"), std::string::npos) << r.err;
    EXPECT_EQ(logLines(log).size(), 1u);
    // A last line without its Enter is not a scan.
    const auto torn = program("D-2", {}, "torn.vcd");
    EXPECT_EQ(torn.exitCode, 1);
    EXPECT_EQ(tracedWrites(dir / "torn.vcd"), 0u);
    EXPECT_EQ(logLines(log).size(), 1u);
}

TEST(Kt7301Scan, NeedsARecordToLookCodesUp) {
    ScratchDir dir;
    const auto r = RunKt7301({"program", "--simulate", "--scan"}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--scan needs --log"), std::string::npos) << r.err;
}

} // namespace
