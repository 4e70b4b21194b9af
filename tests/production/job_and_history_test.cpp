#include "production/board_history.h"
#include "production/label_text.h"
#include "production/program_job.h"
#include "production/sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kt::production {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(LabelText, UsableCodesAndTheReasonsOthersAreNot) {
    struct Case {
        std::string text;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"B-0001", std::nullopt},
        {"x", std::nullopt},
        {std::string(64, 'x'), std::nullopt},
        {"Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x94\x8B", std::nullopt}, // ä, €, a four-byte one
        {"it's \"quoted\" <b>", std::nullopt},
        {std::string(32, '\xC3') + "", "not valid UTF-8"},
        {"", "empty"},
        {std::string(65, 'x'), "longer than 64 characters"},
        {std::string(64, 'x') + "\xC3\xA4", "longer than 64 characters"},
        {"a\tb", "holds a control character"},
        {"a\x7F", "holds a control character"},
        {"a\xC2\x85", "holds a control character"}, // C1 NEL
        {"a\xC0\xAF", "not valid UTF-8"},            // overlong '/'
        {"a\xED\xA0\x80", "not valid UTF-8"},        // a surrogate
        {"a\xE2\x82", "not valid UTF-8"},            // cut short
        {"a\xF4\x90\x80\x80", "not valid UTF-8"},    // past U+10FFFF
        {"KT-\xE2\x80\xAE" "1", "holds an invisible formatting character (U+202E)"},
        {"KT\xE2\x80\x8D" "1", "holds an invisible formatting character (U+200D)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LabelTextProblem(c.text), c.problem) << c.text;
    // 64 characters of two bytes each are still 64 characters.
    std::string umlauts;
    for (int i = 0; i < 64; ++i)
        umlauts += "\xC3\xA4";
    EXPECT_EQ(LabelTextProblem(umlauts), std::nullopt);
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(std::string("a\0b", 3)), Sha256Hex(std::string("a\0b", 3)));
    EXPECT_NE(Sha256Hex(std::string("a\0b", 3)), Sha256Hex("a"));
}

TEST(ProgramJob, KeysBecomeTheirOptionsWithPlacesAndPathsBesideTheJob) {
    const std::string text = "name = \"line-a\"\n"
                             "description = \"first shift\"\n"
                             "[fields]\n"
                             "slope = 11389\n"
                             "signs = { tariff2 = false, total = false, tariff1 = true }\n"
                             "[production]\n"
                             "counter = \"numbers/next\"\n"
                             "log = \"/var/log/kt7301/a.jsonl\"\n"
                             "keep_going = false\n"
                             "scan = true\n";
    std::string error;
    const auto job = ParseProgramJob(text, "/srv/jobs/line-a.toml", error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->name, "line-a");
    EXPECT_EQ(job->description, "first shift");
    EXPECT_EQ(job->sha256, Sha256Hex(text));
    std::map<std::string, JobSetting> byOption;
    for (const auto& s : job->settings)
        byOption[s.option] = s;
    ASSERT_EQ(byOption.size(), 6u);
    EXPECT_EQ(byOption["--slope"].values, std::vector<std::string>{"11389"});
    EXPECT_EQ(byOption["--slope"].place, "/srv/jobs/line-a.toml:4:9");
    EXPECT_EQ(byOption["--slope"].key, "fields.slope");
    EXPECT_EQ(byOption["--no-sign"].values, (std::vector<std::string>{"tariff2", "total"}));
    EXPECT_EQ(byOption["--id-sys-counter"].values,
              std::vector<std::string>{"/srv/jobs/numbers/next"});
    EXPECT_EQ(byOption["--log"].values, std::vector<std::string>{"/var/log/kt7301/a.jsonl"});
    EXPECT_TRUE(byOption["--keep-going"].values.empty()) << "false leaves the option unset";
    EXPECT_EQ(byOption["--scan"].values, std::vector<std::string>{"true"});
}

TEST(ProgramJob, EveryRuleNamesAnOptionOnce) {
    std::set<std::string_view> options;
    for (const auto& rule : JobKeyRules()) {
        EXPECT_TRUE(rule.option.starts_with("--")) << rule.key;
        EXPECT_TRUE(options.insert(rule.option).second) << rule.option;
    }
}

class History : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kt_history_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static json line(const std::string& id, const std::string& board, int exitCode,
                     const std::string& operation = "program") {
        return {{"record_id", id},
                {"time", "2026-12-16T08:" + id + ":00.000Z"},
                {"station", "b2"},
                {"operation", operation},
                {"ok", exitCode == 0},
                {"exit_code", exitCode},
                {"verify", {{"ok", exitCode == 0}}},
                {"id_sys", "7" + id},
                {"board", board}};
    }

    fs::path dir;
};

TEST_F(History, TheLatestPassedProgramOfTheCodeIsFound) {
    const auto log = dir / "b.jsonl";
    {
        std::ofstream out(log);
        out << line("01", "A-1", 0).dump() << "\n"
            << line("02", "A-1", 0).dump() << "\n"
            << line("03", "A-1", 1).dump() << "\n"                 // failed later: still passed
            << line("04", "A-10", 0).dump() << "\n"                // another code, same start
            << line("05", "A-2", 0, "write").dump() << "\n"        // not a program
            << R"({"board":"A-2","error":"\"board\":\"A-2\"","exit_code":0,"ok":true)" << "\n"
            << json({{"error", R"(see "board":"A-3")"}, {"exit_code", 0}, {"ok", true},
                     {"operation", "program"}})
                   .dump()
            << "\n"
            << R"({"board":"A-1","exit_code":0,"ok":tr)"; // torn by a crash
    }
    LogBoardHistory history(log.string());
    std::optional<PassedBoard> found;
    std::string error;
    ASSERT_TRUE(history.lastPassed("A-1", found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->recordId, "02");
    EXPECT_EQ(found->idSys, "702");
    EXPECT_EQ(found->describe(), "record 02 of 2026-12-16T08:02:00.000Z at station b2, ID sys 702");
    for (const char* none : {"A-2", "A-3", "A-", "B"}) {
        ASSERT_TRUE(history.lastPassed(none, found, error)) << error;
        EXPECT_FALSE(found) << none;
    }
    ASSERT_TRUE(history.lastPassed("A-10", found, error));
    EXPECT_EQ(found->recordId, "04");

    LogBoardHistory noLogYet((dir / "none.jsonl").string());
    EXPECT_TRUE(noLogYet.lastPassed("A-1", found, error)) << error;
    EXPECT_FALSE(found);
    LogBoardHistory folder(dir.string());
    EXPECT_FALSE(folder.lastPassed("A-1", found, error));
    EXPECT_NE(error.find("cannot read the log"), std::string::npos) << error;
}

} // namespace
} // namespace kt::production
