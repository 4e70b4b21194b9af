// The checks of the line's page that need no database: request parameters,
// texts, tokens, addresses, and JSON inside HTML.
#include "production/db/line_summary.h"
#include "production/db/web/access_token.h"
#include "production/db/web/line_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace kt::production::db {
namespace {

using Params = std::multimap<std::string, std::string>;

TEST(BoardQueryTest, AcceptsKnownBoundedParametersOnly) {
    struct Case {
        Params params;
        std::string error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"id_sys", "0"}, {"limit", "500"}}, ""},
        {{{"id_sys", "9999999"}, {"board", "B-1"}, {"station", "bench-2"}, {"limit", "1"}}, ""},
        {{{"id_sys", ""}, {"board", ""}}, ""}, // an empty search field means "any"
        {{{"board", std::string(128, 'x')}}, ""},
        {{{"station", "Prüfplatz 3"}}, ""},
        {{{"limit", "0"}}, "\"limit\" is not a number from 1 to 500"},
        {{{"limit", "501"}}, "\"limit\" is not a number from 1 to 500"},
        {{{"limit", "+5"}}, "\"limit\" is not a number from 1 to 500"},
        {{{"limit", "99999999999999999999"}}, "\"limit\" is not a number from 1 to 500"},
        {{{"id_sys", "10000000"}}, "\"id_sys\" is not a number from 0 to 9999999"},
        {{{"id_sys", "-1"}}, "\"id_sys\" is not a number from 0 to 9999999"},
        {{{"id_sys", " 1"}}, "\"id_sys\" is not a number from 0 to 9999999"},
        {{{"id_sys", "1"}, {"id_sys", "2"}}, "\"id_sys\" given more than once"},
        {{{"board", std::string(129, 'x')}}, "\"board\" is longer than 128 bytes"},
        {{{"station", "a\nb"}}, "\"station\" is not printable UTF-8 text"},
        {{{"board", "\xC3("}}, "\"board\" is not printable UTF-8 text"},
        {{{"sort", "time"}}, "unknown parameter \"sort\""},
        {{{"Limit", "5"}}, "unknown parameter \"Limit\""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto query = parseBoardQuery(c.params, error);
        SCOPED_TRACE(c.params.empty() ? "(none)" : c.params.begin()->first + "=" + c.params.begin()->second);
        EXPECT_EQ(query.has_value(), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    const auto query = parseBoardQuery({{"id_sys", "42"}, {"board", ""}, {"limit", "7"}}, error);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->idSys, 42u);
    EXPECT_FALSE(query->board);
    EXPECT_FALSE(query->station);
    EXPECT_EQ(query->limit, 7);
}

TEST(AccessTokenTest, ComparesWholeTokensOnly) {
    const std::string token = "0123456789abcdef-token";
    const auto basic = [](const std::string& userAndPassword) {
        // What a browser sends: base64 of "user:password".
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < userAndPassword.size(); i += 3) {
            const auto n = (static_cast<unsigned>(static_cast<unsigned char>(userAndPassword[i])) << 16) |
                           (static_cast<unsigned>(static_cast<unsigned char>(userAndPassword[i + 1])) << 8) |
                           static_cast<unsigned char>(userAndPassword[i + 2]);
            for (int shift : {18, 12, 6, 0})
                out += alphabet[(n >> shift) & 63];
        }
        const std::size_t rest = userAndPassword.size() - i;
        if (rest > 0) {
            unsigned n = static_cast<unsigned>(static_cast<unsigned char>(userAndPassword[i])) << 16;
            if (rest == 2)
                n |= static_cast<unsigned>(static_cast<unsigned char>(userAndPassword[i + 1])) << 8;
            out += alphabet[(n >> 18) & 63];
            out += alphabet[(n >> 12) & 63];
            out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
            out += '=';
        }
        return "Basic " + out;
    };
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Bearer " + token, true},
        {"BEARER  " + token, true},
        {"Bearer " + token + " ", false},
        {"Bearer " + token.substr(0, token.size() - 1), false},
        {"Bearer " + token.substr(0, token.size() - 1) + "F", false},
        {"Bearer", false},
        {"", false},
        {token, false},
        {basic("anyone:" + token), true},
        {basic(":" + token), true},
        {basic("a:" + token + "x"), false},
        {basic(token), false},                 // no colon: no password
        {basic(token + ":" + "wrong-password"), false},
        {"Basic " + token, false},             // not base64 of user:password
        {"Basic ====", false},
        {"Digest " + token, false},
    };
    for (const auto& [header, accepted] : cases)
        EXPECT_EQ(web::authorizes(header, token), accepted) << header;
    EXPECT_TRUE(web::equalInConstantTime("", ""));
    EXPECT_FALSE(web::equalInConstantTime("a", ""));
}

TEST(AccessTokenTest, ReadsTheFirstLineOfALongEnoughToken) {
    const auto dir = std::filesystem::temp_directory_path() / ("kt7301-token-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    std::string error;
    EXPECT_EQ(web::readAccessToken(write("good", "0123456789abcdef\r\nsecond line\n"), error),
              "0123456789abcdef");
    EXPECT_FALSE(web::readAccessToken(write("short", "0123456789abcde\n"), error));
    EXPECT_NE(error.find("16 to 1024 characters"), std::string::npos) << error;
    EXPECT_FALSE(web::readAccessToken(write("space", "0123456789 abcdefg\n"), error));
    EXPECT_FALSE(web::readAccessToken(write("empty", ""), error));
    EXPECT_FALSE(web::readAccessToken((dir / "missing").string(), error));
    EXPECT_NE(error.find("cannot open the token file"), std::string::npos) << error;
    // A FIFO is refused at once; opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(web::readAccessToken((dir / "fifo").string(), error));
    EXPECT_NE(error.find("is a FIFO, not a regular file"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

TEST(LoopbackTest, OnlyThisMachinesAddresses) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(web::isLoopbackAddress(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "128.0.0.1", "::ffff:127.0.0.1",
                             "example.org", "127.0.0.1.example.org", ""})
        EXPECT_FALSE(web::isLoopbackAddress(host)) << host;
}

TEST(LinePageTest, JsonInsideHtmlCannotCloseItsElement) {
    const nlohmann::json value = {{"station", "</script><script>alert(1)</script>"},
                                  {"board", "<!-- & -->"},
                                  {"quote", "\"'"}};
    const std::string text = web::jsonForHtml(value);
    EXPECT_EQ(text.find('<'), std::string::npos);
    EXPECT_EQ(text.find('>'), std::string::npos);
    EXPECT_EQ(text.find('&'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text), value);
}

TEST(LinePageTest, TheSavedPageAllowsOnlyItsOwnScriptAndStyle) {
    const nlohmann::json summary = {{"stations", {{{"station", "</script>"}}}}};
    const std::string page = web::selfContainedPage(summary, {{"boards", nlohmann::json::array()}});
    const std::regex policy(R"(script-src 'sha256-[A-Za-z0-9+/]{43}='; style-src 'sha256-[A-Za-z0-9+/]{43}=')");
    EXPECT_TRUE(std::regex_search(page, policy));
    EXPECT_EQ(page.find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(page.find("</script>\"}"), std::string::npos);
    EXPECT_NE(page.find("data-refresh-seconds=\"0\""), std::string::npos);

    const std::string live = web::livePage(7);
    EXPECT_NE(live.find("data-refresh-seconds=\"7\""), std::string::npos);
    EXPECT_NE(live.find(R"(<script src="page.js"></script>)"), std::string::npos);
    EXPECT_EQ(live.find("<!--"), std::string::npos) << "a placeholder was left";
}

} // namespace
} // namespace kt::production::db
