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
#include <fstream>
#include <sys/stat.h>

extern char** environ;

namespace kt::cli {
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

// What a reader sees and what overlaps, measured in the rendered page:
// - "overlaps": pairs of chart texts whose boxes intersect (in one chart);
// - "outside": chart texts that stick out of their chart;
// - "smallest": the smallest text drawn, in CSS pixels as shown (an SVG's
//   scale included);
// - "overflow": how far the page is wider than the window.
constexpr const char* kLayoutReport = R"js((() => {
  const overlaps = [], outside = [];
  for (const svg of document.querySelectorAll('.chart svg')) {
    const frame = svg.getBoundingClientRect();
    const boxes = [...svg.querySelectorAll('text')].map(t => [t.textContent, t.getBoundingClientRect()]);
    for (const [text, r] of boxes)
      if (r.left < frame.left - 0.5 || r.right > frame.right + 0.5 || r.top < frame.top - 0.5 ||
          r.bottom > frame.bottom + 0.5)
        outside.push(svg.parentNode.id + ': ' + text);
    for (let i = 0; i < boxes.length; ++i)
      for (let j = i + 1; j < boxes.length; ++j) {
        const a = boxes[i][1], b = boxes[j][1];
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5)
          overlaps.push(svg.parentNode.id + ': ' + boxes[i][0] + ' / ' + boxes[j][0]);
      }
  }
  let smallest = 1000, smallestText = '';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!node.textContent.trim() || !el || el.closest('title, script, [hidden]')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    let size = parseFloat(getComputedStyle(el).fontSize);
    if (el instanceof SVGElement && el.getScreenCTM()) size *= el.getScreenCTM().a;
    if (size < smallest) { smallest = size; smallestText = node.textContent.slice(0, 40); }
  }
  return { overlaps, outside, smallest, smallestText,
           overflow: document.documentElement.scrollWidth - window.innerWidth };
})())js";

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
        // State, Station, Why, Result, Today, Last hour, First pass, Last board, ID sys, Barcode;
        // the quiet station first.
        const std::vector<std::vector<std::string>> expected = {
            {"quiet", "bench-3", "no board for 45 min", "passed", "30", "5", "96.6 % (28/29)",
             "3000", "B3-0"},
            {"running", test::kHostileStation, "", "passed", "5", "5", "100.0 % (5/5)", "4000",
             "H-0"},
            {"running", "bench-1", "", "passed", "120", "12", "80.0 % (96/120)", "1000", "B1-0"},
            {"running", "bench-2", "", "failed (exit 1)", "80", "9", "82.5 % (66/80)", "2000", "–"},
        };
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& row = rows[i];
            const auto& e = expected[i];
            SCOPED_TRACE(row.dump());
            for (std::size_t column = 0; column < 7; ++column)
                EXPECT_EQ(row[column], e[column]) << column;
            EXPECT_EQ(row[8], e[7]);
            EXPECT_EQ(row[9], e[8]);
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
        EXPECT_EQ(browser.eval("document.querySelector('#chart-hours text.now')?.textContent"),
                  "now");
        EXPECT_EQ(browser.eval("document.querySelector('[data-total=boards-today] .value')"
                               ".textContent"),
                  "235");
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
        // One element in the cell: the span that elides it, holding the text.
        EXPECT_EQ(browser.eval("document.querySelectorAll('#boards tbody td.board *').length"), 1);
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

// A line that needs looking at: a station whose boards all fail comes first,
// in red, with the reason; scans refused as already passed are no boards.
TEST_F(LinePageBrowserTest, TroubleComesFirstAndRefusedScansAreNoBoards) {
    {
        pqxx::connection local(database.conninfo() + test::lineTimeZoneOption());
        test::seedTroubleAndRefusals(local);
    }
    test::ServedLine line(readerConninfo(), scratch.path());
    ASSERT_GT(line.port(), 0);
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.command({{"cmd", "open"}, {"url", line.url("/")}})["ok"]);
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#stations tbody tr').length == 6"))
        << browser.eval(kStationRows).dump();
    const json rows = browser.eval(kStationRows);
    EXPECT_EQ(rows[0][0], "trouble");
    EXPECT_EQ(rows[0][1], "bench-4");
    EXPECT_EQ(rows[0][2], "4 failed in a row");
    EXPECT_EQ(rows[0][6], "0.0 % (0/4)");
    EXPECT_EQ(rows[2][0], "never seen");
    EXPECT_EQ(browser.eval("[...document.querySelector('#stations tbody tr').classList]"),
              json({"trouble"}));
    EXPECT_EQ(browser.eval("getComputedStyle(document.querySelector('#stations tbody tr td.why'))"
                           ".color"),
              "rgb(179, 38, 30)");
    EXPECT_EQ(browser.eval("document.querySelector('#stations td.first-pass.low')?.textContent"),
              "0.0 % (0/4)");
    // bench-1's last board is still its last programmed one, not a refusal.
    EXPECT_EQ(browser.eval("[...document.querySelectorAll('#stations tbody tr')].find(r => "
                           "r.dataset.station == 'bench-1').querySelector('.last-result')"
                           ".textContent"),
              "passed");
    EXPECT_EQ(browser.eval("document.querySelector('[data-total=refused-today] .value')"
                           ".textContent"),
              "3");
    EXPECT_EQ(browser.eval("document.querySelector('[data-total=stations-trouble]').className"),
              "total bad");
    EXPECT_EQ(browser.eval("[...document.querySelectorAll('#chart-failures g.item > title')]"
                           ".some(t => t.textContent == 'refused: already passed: 3 boards')"),
              true);
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#boards tbody tr').length > 3"));
    EXPECT_EQ(
        browser.eval("[...document.querySelectorAll('#boards tbody tr')].slice(0, 3)"
                     ".map(r => r.querySelector('td.result').textContent)"),
        json({"refused: already passed", "refused: already passed", "refused: already passed"}));
    const json report = browser.eval(kLayoutReport);
    EXPECT_EQ(report["overlaps"], json::array()) << report.dump();
}

// An empty line says so, in words, in the table and in every chart.
TEST_F(LinePageBrowserTest, AnEmptyLineSaysSo) {
    test::TempDatabase empty;
    {
        pqxx::connection c(empty.conninfo());
        production::db::migrate(c);
    }
    test::ReaderRole emptyReader(empty.conninfo(), empty.name() + "_reader");
    test::ServedLine line(empty.conninfo() + " user=" + emptyReader.name(), scratch.path());
    ASSERT_GT(line.port(), 0);
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.command({{"cmd", "open"}, {"url", line.url("/")}})["ok"]);
    ASSERT_TRUE(
        browser.waitFor("document.getElementById('status').textContent.startsWith('As of')"));
    EXPECT_EQ(browser.eval("document.getElementById('no-stations').hidden"), false);
    EXPECT_EQ(browser.eval("document.getElementById('no-stations').textContent"),
              "No station has recorded a board yet.");
    EXPECT_EQ(browser.eval("[...document.querySelectorAll('.chart text.empty-chart')]"
                           ".map(t => t.textContent)"),
              json({"No boards in the last 24 hours", "No boards in these days", "No boards today",
                    "No failures in the last 24 hours"}));
    EXPECT_EQ(browser.eval("document.getElementById('not-shown').hidden"), true);
    const json shot =
        browser.command({{"cmd", "screenshot"},
                         {"path", (fs::path(KT_ARTEFACT_DIR) / "line-page-empty.png").string()}});
    EXPECT_TRUE(shot["ok"]) << shot.dump();
}

// A kiosk's bookmark carries the token in its address: the page still draws
// (its requests go to the origin without the credentials, and the browser
// sends the Authorization it used for the page).
TEST_F(LinePageBrowserTest, APageOpenedWithCredentialsInItsAddressDraws) {
    const std::string token = "kiosk-token-0123456789abcdef";
    const auto tokenFile = scratch / "token";
    std::ofstream(tokenFile) << token << "\n";
    ::chmod(tokenFile.c_str(), 0600);
    test::ServedLine line(readerConninfo(), scratch.path(), {"--token", tokenFile.string()});
    ASSERT_GT(line.port(), 0);
    HeadlessBrowser browser;
    const std::string url =
        "http://op:" + token + "@127.0.0.1:" + std::to_string(line.port()) + "/";
    ASSERT_TRUE(browser.command({{"cmd", "open"}, {"url", url}})["ok"]);
    EXPECT_TRUE(browser.waitFor("document.querySelectorAll('#stations tbody tr').length == 4"))
        << browser.eval("document.getElementById('status').textContent");
    EXPECT_EQ(browser.eval("document.getElementById('status').textContent.startsWith('As of')"),
              true)
        << browser.eval("document.getElementById('status').textContent");
}

// The page at a wall screen's, a laptop's and a phone's width, with one, ten
// and fifty stations: no chart label on another, no text under 11 px, nothing
// wider than the window, the station in trouble first, a long name cut with
// its whole self in the title. The screenshots stay in the build tree to be
// looked at (KT_ARTEFACT_DIR/line-page-N-stations-Wpx.png).
TEST_F(LinePageBrowserTest, ReadableAtEveryWidthWithOneTenAndFiftyStations) {
    const std::string longName = "Prüfplatz 1 Halle Nord, Linie B, zweites Band links neben Tür 31";
    HeadlessBrowser browser;
    for (const int stations : {1, 10, 50}) {
        SCOPED_TRACE(std::to_string(stations) + " stations");
        test::TempDatabase db;
        {
            pqxx::connection c(db.conninfo());
            production::db::migrate(c);
            pqxx::connection local(db.conninfo() + test::lineTimeZoneOption());
            test::seedStations(local, stations);
        }
        test::ReaderRole role(db.conninfo(), db.name() + "_reader");
        test::ServedLine line(db.conninfo() + " user=" + role.name() + test::lineTimeZoneOption(),
                              scratch.path());
        ASSERT_GT(line.port(), 0);
        for (const auto& [width, height] : {std::pair{1920, 1080}, {1400, 900}, {400, 860}}) {
            SCOPED_TRACE(std::to_string(width) + " px");
            ASSERT_TRUE(
                browser.command({{"cmd", "viewport"}, {"width", width}, {"height", height}})["ok"]);
            ASSERT_TRUE(browser.command({{"cmd", "open"}, {"url", line.url("/")}})["ok"]);
            ASSERT_TRUE(
                browser.waitFor("document.querySelectorAll('#stations tbody tr').length == " +
                                std::to_string(stations)));
            const json report = browser.eval(kLayoutReport);
            EXPECT_EQ(report["overlaps"], json::array()) << report.dump();
            EXPECT_EQ(report["outside"], json::array()) << report.dump();
            EXPECT_GE(report["smallest"].get<double>(), 11.0) << report.dump();
            EXPECT_LE(report["overflow"].get<int>(), 0) << report.dump();
            EXPECT_EQ(browser.eval("document.querySelector('#chart-hours text.now')?.textContent"),
                      "now");
            if (stations > 3) {
                EXPECT_EQ(
                    browser.eval("document.querySelector('#stations tbody tr').dataset.station"),
                    "station-003");
                EXPECT_EQ(
                    browser.eval("document.querySelector('#stations tbody .badge').textContent"),
                    "trouble");
            }
            if (stations > 1) {
                const std::string cellOfLongName =
                    "[...document.querySelectorAll('#stations td.station')].find(c => c.title == " +
                    json(longName).dump() + ")";
                EXPECT_EQ(browser.eval(cellOfLongName + "?.textContent"), longName);
                // Cut where it shows: the text is wider than its box.
                EXPECT_EQ(browser.eval("(() => { const s = " + cellOfLongName +
                                       ".querySelector('.elided'); return s.scrollWidth > "
                                       "s.clientWidth; })()"),
                          true);
            }
            const fs::path shot =
                fs::path(KT_ARTEFACT_DIR) / ("line-page-" + std::to_string(stations) +
                                             "-stations-" + std::to_string(width) + "px.png");
            const json saved = browser.command({{"cmd", "screenshot"}, {"path", shot.string()}});
            EXPECT_TRUE(saved["ok"]) << saved.dump();
        }
    }
}

// 250 stations: the page lists 200, those in trouble first, and says how many
// it leaves out; the per-station chart shows a few and sums up the rest.
TEST_F(LinePageBrowserTest, MoreStationsThanListedAreSaid) {
    test::TempDatabase db;
    {
        pqxx::connection c(db.conninfo());
        production::db::migrate(c);
        pqxx::connection local(db.conninfo() + test::lineTimeZoneOption());
        test::seedStations(local, 250);
    }
    test::ServedLine line(db.conninfo() + test::lineTimeZoneOption(), scratch.path(),
                          {"--allow-write-role"});
    ASSERT_GT(line.port(), 0);
    HeadlessBrowser browser;
    ASSERT_TRUE(browser.command({{"cmd", "open"}, {"url", line.url("/")}})["ok"]);
    ASSERT_TRUE(browser.waitFor("document.querySelectorAll('#stations tbody tr').length == 200"));
    EXPECT_EQ(browser.eval("document.getElementById('not-shown').hidden"), false);
    EXPECT_EQ(browser.eval("document.getElementById('not-shown').textContent.startsWith("
                           "'50 more stations are not shown')"),
              true)
        << browser.eval("document.getElementById('not-shown').textContent");
    EXPECT_EQ(browser.eval("document.querySelector('[data-total=stations-running] .value')"
                           ".textContent"),
              "222");
    EXPECT_EQ(browser.eval("document.querySelectorAll('#chart-yield-stations g.item').length"), 12);
    EXPECT_EQ(browser.eval("document.querySelector('#chart-yield-stations text.more')"
                           "?.textContent.startsWith('188 more stations')"),
              true);
    const json report = browser.eval(kLayoutReport);
    EXPECT_EQ(report["overlaps"], json::array()) << report.dump();
    browser.command(
        {{"cmd", "screenshot"},
         {"path", (fs::path(KT_ARTEFACT_DIR) / "line-page-250-stations.png").string()}});
}

} // namespace
} // namespace kt::cli
