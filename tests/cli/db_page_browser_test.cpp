// The line's page in a real browser: headless Chromium loads what `kt7301 db
// serve` sends, runs the page's script, and the test reads the rendered DOM.
// The screenshot stays in the build tree (KT_ARTEFACT_DIR/line-page.png).
#include "cli/kt7301_runner.h"
#include "cli/served_line.h"
#include "production/db/schema.h"
#include "support/line_seed.h"
#include "support/pg_test_server.h"

#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace kt {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// tests/support/headless_browser.py, spoken to one JSON line at a time.
class HeadlessBrowser {
public:
    HeadlessBrowser() {
        int toDriver[2], fromDriver[2];
        if (::pipe2(toDriver, O_CLOEXEC) != 0 || ::pipe2(fromDriver, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toDriver[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromDriver[1], 1);
        std::string python = "/usr/bin/python3", script = KT_BROWSER_DRIVER, chromium = KT_CHROMIUM,
                    size = "1280,1024";
        char* argv[] = {python.data(), script.data(), chromium.data(), size.data(), nullptr};
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toDriver[0]);
        ::close(fromDriver[1]);
        m_in = toDriver[1];
        m_out = fromDriver[0];
        if (rc != 0)
            throw std::runtime_error("cannot start the browser driver");
    }
    ~HeadlessBrowser() {
        command({{"cmd", "quit"}});
        ::close(m_in);
        ::close(m_out);
        // The driver closes Chromium and its profile; give it the time to.
        for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            ::usleep(100'000);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    HeadlessBrowser(const HeadlessBrowser&) = delete;
    HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

    /// One command; its answer, or {"ok": false} when none came within a minute.
    json command(const json& request) {
        const std::string line = request.dump() + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {{"ok", false}, {"error", "the driver is gone"}};
        for (;;) {
            const auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                const std::string answer = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return json::parse(answer);
            }
            pollfd p{m_out, POLLIN, 0};
            char chunk[4096];
            if (::poll(&p, 1, 60'000) <= 0)
                return {{"ok", false}, {"error", "no answer from the driver within a minute"}};
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return {{"ok", false}, {"error", "the driver ended"}};
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    json eval(const std::string& expression) {
        const json answer = command({{"cmd", "eval"}, {"expr", expression}});
        EXPECT_TRUE(answer["ok"]) << expression << ": " << answer.dump();
        return answer.value("value", json());
    }

    bool waitFor(const std::string& expression, int seconds = 15) {
        const json answer = command({{"cmd", "wait"}, {"expr", expression}, {"timeout", seconds}});
        return answer["ok"].get<bool>();
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffer;
};

// The station table as text, a row per station, as the page shows it.
constexpr const char* kStationRows =
    "[...document.querySelectorAll('#stations tbody tr')].map(r => "
    "[...r.cells].map(c => c.textContent))";

class LinePageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(KT_CHROMIUM))
            GTEST_SKIP() << "no Chromium at " << KT_CHROMIUM << " (Debian package chromium)";
        pqxx::connection c(database.conninfo());
        production::db::migrate(c);
        pqxx::connection local(database.conninfo() + test::lineTimeZoneOption());
        test::seedLine(local);
        reader.emplace(database.conninfo(), database.name() + "_reader");
    }

    std::string readerConninfo() const {
        return database.conninfo() + " user=" + reader->name() + test::lineTimeZoneOption();
    }

    // What every view of the line must show of the seeded boards.
    void expectSeededStations(HeadlessBrowser& browser, int scriptElements) {
        ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#stations tbody tr').length == 4"))
            << browser.eval(kStationRows).dump();
        const json rows = browser.eval(kStationRows);
        // Station, Last board, ID sys, Barcode, Result, Today, Last hour, First pass, State.
        const std::vector<std::vector<std::string>> expected = {
            {test::kHostileStation, "4000", "H-0", "passed", "5", "5", "100.0 % (5/5)", "running"},
            {"bench-1", "1000", "B1-0", "passed", "120", "12", "80.0 % (96/120)", "running"},
            {"bench-2", "2000", "–", "failed (exit 1)", "80", "9", "82.5 % (66/80)", "running"},
            {"bench-3", "3000", "B3-0", "passed", "30", "5", "96.6 % (28/29)", "quiet for 45 min"},
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& row = rows[i];
            const auto& e = expected[i];
            SCOPED_TRACE(row.dump());
            EXPECT_EQ(row[0], e[0]);
            EXPECT_EQ(row[2], e[1]);
            EXPECT_EQ(row[3], e[2]);
            EXPECT_EQ(row[4], e[3]);
            EXPECT_EQ(row[5], e[4]);
            EXPECT_EQ(row[6], e[5]);
            EXPECT_EQ(row[7], e[6]);
            EXPECT_EQ(row[8], e[7]);
        }
        // The hostile name stayed text: the page's one script element, nothing in the table.
        EXPECT_EQ(browser.eval("document.querySelectorAll('#stations script, #boards script, "
                               "#stations b, #boards b').length"),
                  0);
        EXPECT_EQ(browser.eval("document.scripts.length"), scriptElements);
        // Four charts drawn: 24 hours, 14 days, 4 stations, 5 causes.
        EXPECT_EQ(browser.eval("['chart-hours', 'chart-yield-days', 'chart-yield-stations', "
                               "'chart-failures'].map(id => document.querySelectorAll('#' + id "
                               "+ ' svg g.item').length)"),
                  json({24, 14, 4, 5}));
        EXPECT_EQ(browser.eval("[...document.querySelectorAll('#chart-failures g.item > "
                               "title')].map(t => t.textContent)"),
                  json({"no string: 22 boards", "verify id_sys: 13 boards", "port error: 10 boards",
                        "verify id_man: 4 boards", "verify total: 4 boards"}));
    }

    // Searches the barcode with quotes through the page's own form.
    void searchQuotedBarcode(HeadlessBrowser& browser) {
        browser.eval("(() => { const form = document.getElementById('search');"
                     "form.elements.board.value = " +
                     json(test::kQuotedBarcode).dump() +
                     "; form.requestSubmit(); return true; })()");
        ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#boards tbody tr').length == 1"))
            << browser.eval("document.querySelector('#boards tbody').textContent");
        EXPECT_EQ(browser.eval("document.querySelector('#boards tbody td.board').textContent"),
                  test::kQuotedBarcode);
        EXPECT_EQ(browser.eval("document.querySelector('#boards tbody td.station').textContent"),
                  test::kHostileStation);
        EXPECT_EQ(browser.eval("document.querySelectorAll('#boards tbody td.board *').length"), 0);
    }

    test::ScratchDir scratch;
    test::TempDatabase database;
    std::optional<test::ReaderRole> reader;
};

TEST_F(LinePageBrowserTest, TheServedPageShowsTheLineAndFollowsIt) {
    test::ServedLine line(readerConninfo(), scratch.path(), {"--refresh", "1"});
    ASSERT_GT(line.port(), 0);
    HeadlessBrowser browser;
    const json opened = browser.command({{"cmd", "open"}, {"url", line.url("/")}});
    ASSERT_TRUE(opened["ok"]) << opened.dump();

    expectSeededStations(browser, 1); // page.js
    EXPECT_TRUE(browser.waitFor("document.querySelectorAll('#boards tbody tr').length == 50"));
    searchQuotedBarcode(browser);

    // A board arrives after the page has loaded: the page's refresh brings it.
    browser.eval("document.getElementById('search').reset(); true");
    {
        pqxx::connection c(database.conninfo());
        pqxx::work tx(c);
        tx.exec("INSERT INTO boards (record_id, time, station, operation, id_sys, exit_code,"
                " verify_ok, record, board) VALUES ('late', now(), 'bench-new', 'program', 7777,"
                " 0, true, '{}', 'LATE-1')");
        tx.commit();
    }
    EXPECT_TRUE(browser.waitFor("[...document.querySelectorAll('#stations td.station')]"
                                ".some(c => c.textContent == 'bench-new')"))
        << browser.eval(kStationRows).dump();
    EXPECT_TRUE(browser.waitFor(
        "document.querySelector('#boards tbody td.id-sys')?.textContent == '7777'"));
    EXPECT_EQ(browser.eval("document.getElementById('status').textContent.startsWith('As of')"),
              true);

    const fs::path shot = fs::path(KT_ARTEFACT_DIR) / "line-page.png";
    const json saved = browser.command({{"cmd", "screenshot"}, {"path", shot.string()}});
    EXPECT_TRUE(saved["ok"]) << saved.dump();
    EXPECT_GT(fs::file_size(shot), 10'000u);
    std::cout << "[          ] screenshot: " << shot.string() << "\n";

    // The database goes away: the page says so instead of showing old numbers as new.
    EXPECT_EQ(line.stop().endedBySignal, SIGTERM);
    EXPECT_TRUE(browser.waitFor(
        "document.getElementById('status').textContent.startsWith('NOT UPDATED since')"))
        << browser.eval("document.getElementById('status').textContent");
    EXPECT_EQ(browser.command({{"cmd", "dialogs"}})["value"], json::array());
}

TEST_F(LinePageBrowserTest, TheSavedReportShowsTheSameLineWithoutTheServer) {
    const auto file = scratch / "line.html";
    const auto run = test::RunKt7301(
        {"db", "report", "--html", file.string(), "--db", readerConninfo()}, scratch.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    HeadlessBrowser browser;
    const json opened = browser.command({{"cmd", "open"}, {"url", "file://" + file.string()}});
    ASSERT_TRUE(opened["ok"]) << opened.dump();
    // Drawn by the script its own policy allows (by hash), from the data inside.
    expectSeededStations(browser, 2); // the data and the script
    EXPECT_EQ(browser.eval("document.querySelectorAll('#boards tbody tr').length"), 287);
    searchQuotedBarcode(browser);
    EXPECT_EQ(browser.command({{"cmd", "dialogs"}})["value"], json::array());
}

} // namespace
} // namespace kt
