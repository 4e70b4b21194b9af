// The pieces that bound a station's database calls and keep its texts safe,
// without a server.
#include "production/db/call_watchdog.h"
#include "production/db/connection_settings.h"
#include "production/db/station_name.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kt::production::db {
namespace {

using namespace std::chrono_literals;

bool validUtf8(const std::string& text) {
    return stationNameProblem(text).find("UTF-8") == std::string::npos;
}

TEST(StationName, AcceptsOnePrintableLineOfOneToSixtyFourCharacters) {
    const std::string umlaut = "\xC3\xBC"; // two bytes, one character
    std::string sixtyFourUmlauts;
    for (int i = 0; i < 64; ++i)
        sixtyFourUmlauts += umlaut;
    const std::map<std::string, bool> cases = {
        {"bench-2", true},
        {"Prüfplatz 3 / Linie B", true},
        {sixtyFourUmlauts, true},
        {sixtyFourUmlauts + "x", false},
        {std::string(65, 'a'), false},
        {"", false},
        {"a\nb", false},
        {"a\tb", false},
        {"a\x1b[31mred", false},
        {"a\x7f", false},
        {"\xC2\x85next line", false}, // C1 control
        {"\xC3", false},              // cut character
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // surrogate
        {"\xFF", false},
        {"bench-\xE2\x80\xAE" "1", false}, // right-to-left override: shows as another name
        {"\xE2\x81\xA6" "bench-1", false},  // left-to-right isolate
        {"bench\xE2\x80\x8B-1", false},     // zero-width space
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(stationNameProblem(name).empty(), ok) << shownInMessage(name);
}

TEST(StationName, ApplicationNameIsCutAtACharacterBoundaryWithinTheServersLimit) {
    for (const std::string character : {"a", "\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x94\xA7"}) {
        std::string name;
        for (int i = 0; i < 64; ++i)
            name += character;
        const auto application = applicationName(name);
        EXPECT_LE(application.size(), 63u);
        EXPECT_GT(application.size(), 63u - character.size());
        EXPECT_TRUE(validUtf8(application)) << application;
        EXPECT_EQ(application.rfind("kt7301 ", 0), 0u);
    }
    EXPECT_EQ(applicationName("s1"), "kt7301 s1");
}

TEST(StationName, EchoedTextIsShortAndPrintable) {
    EXPECT_EQ(shownInMessage(std::string(10'000, 'x'), 40), std::string(40, 'x') + "...");
    EXPECT_EQ(shownInMessage("a\nb\x1b", 40), "a?b?");
    EXPECT_EQ(shownInMessage("\xC3\xBC\xC3\xBC\xC3\xBC", 2), "\xC3\xBC\xC3\xBC...");
}

TEST(ConnectionSettings, PasswordsAreMaskedInEverySpelling) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"host=db password=s3cret", "s3cret"},
        {"host=db password = 'se cret' user=x", "se cret"},
        {"postgresql://line:s3cret@db/kt7301", "s3cret"},
        {"postgresql://line@db/kt7301?password=s3cret&sslmode=require", "s3cret"},
        {"postgresql://line:s3cret@[::1/x", "s3cret"},
    };
    for (const auto& [conninfo, password] : cases) {
        const auto masked = maskPasswords("libpq said: \"" + conninfo + "\"", conninfo);
        EXPECT_EQ(masked.find(password), std::string::npos) << masked;
        EXPECT_NE(masked.find("***"), std::string::npos) << masked;
    }
    // Only the value in a connection string: the same letters elsewhere stay.
    EXPECT_EQ(maskPasswords("invalid sslmode value: \"host=db password=li sslmode=x\"",
                            "host=db password=li sslmode=x"),
              "invalid sslmode value: \"host=db password=*** sslmode=x\"");
    EXPECT_EQ(maskPasswords("role \"line\" does not exist", "postgresql://line:line@db/kt"),
              "role \"line\" does not exist");
    try {
        boundedConninfo("postgresql://line:s3cret@[::1/x", "s1", {});
        ADD_FAILURE() << "a malformed URI was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
}

std::map<std::string, std::string> parsed(const std::string& conninfo) {
    char* error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), &error), &PQconninfoFree);
    EXPECT_TRUE(options) << (error ? error : "");
    std::map<std::string, std::string> out;
    for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
        if (o->val)
            out[o->keyword] = o->val;
    return out;
}

TEST(ConnectionSettings, BoundsAreAddedWhereTheUserSetsNoneAndTheUsersWin) {
    unsetenv("PGCONNECT_TIMEOUT");
    unsetenv("PGOPTIONS");
    unsetenv("PGAPPNAME");
    const auto defaults = parsed(boundedConninfo("host=db dbname=kt7301", "s1", {}));
    EXPECT_EQ(defaults.at("host"), "db");
    EXPECT_EQ(defaults.at("connect_timeout"), "10");
    EXPECT_EQ(defaults.at("tcp_user_timeout"), "10000");
    EXPECT_EQ(defaults.at("keepalives"), "1");
    EXPECT_EQ(defaults.at("application_name"), "kt7301 s1");
    for (const char* setting : {"statement_timeout=10s", "lock_timeout=5000ms",
                                "idle_in_transaction_session_timeout=10s",
                                "default_transaction_isolation=read\\ committed"})
        EXPECT_NE(defaults.at("options").find(setting), std::string::npos) << setting;

    const auto users = parsed(boundedConninfo(
        "postgresql://line@db/kt7301?connect_timeout=3&application_name=mine"
        "&options=-c%20statement_timeout%3D1min",
        "s1", {std::chrono::seconds(4)}));
    EXPECT_EQ(users.at("connect_timeout"), "3");
    EXPECT_EQ(users.at("application_name"), "mine");
    EXPECT_EQ(users.at("tcp_user_timeout"), "4000");
    const auto& options = users.at("options");
    EXPECT_NE(options.find("statement_timeout=1min"), std::string::npos) << options;
    EXPECT_EQ(options.find("statement_timeout=4s"), std::string::npos) << options;
    EXPECT_NE(options.find("lock_timeout=2000ms"), std::string::npos) << options;
}

TEST(ConnectionSettings, TheBoundComesFromTheEnvironment) {
    setenv("KT7301_DB_TIMEOUT", "3", 1);
    EXPECT_EQ(DbTimeouts::fromEnvironment().server, 3s);
    EXPECT_EQ(DbTimeouts::fromEnvironment().callDeadline(), 4500ms);
    for (const char* bad : {"0", "abc", "-1", "0x10", "3601", "99999999999999999999"}) {
        setenv("KT7301_DB_TIMEOUT", bad, 1);
        EXPECT_THROW(DbTimeouts::fromEnvironment(), std::runtime_error) << bad;
    }
    unsetenv("KT7301_DB_TIMEOUT");
    EXPECT_EQ(DbTimeouts::fromEnvironment().server, 10s);
    EXPECT_LE(DbTimeouts{}.callDeadline() * 2, 30s) << "the documented bound";
}

// A socket whose peer never answers: the watchdog ends the blocked read.
TEST(CallWatchdog, ShutsASilentSocketDownAtTheDeadlineAndSaysWhatItWaitedFor) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::mutex mutex;
    std::vector<std::string> notices;
    CallWatchdog watchdog([&](const std::string& n) {
        std::lock_guard lock(mutex);
        notices.push_back(n);
    });
    const auto begin = std::chrono::steady_clock::now();
    {
        // Wide apart, so that a loaded machine still wakes the watchdog for the notice first.
        auto armed = watchdog.arm(pair[0], "storing the board", 50ms, 2s);
        char byte = 0;
        EXPECT_EQ(::recv(pair[0], &byte, 1, 0), 0) << "the read ended as if the peer closed";
    }
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 10s);
    EXPECT_NE(watchdog.lastExpiry().find("storing the board"), std::string::npos);
    // The second notice follows the shutdown that ended the read: wait for it.
    const auto noticesSeen = [&] {
        std::lock_guard lock(mutex);
        return notices.size();
    };
    for (int i = 0; i < 500 && noticesSeen() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(notices.size(), 2u);
        EXPECT_NE(notices[0].find("still waiting for the server (storing the board)"), std::string::npos)
            << notices[0];
        EXPECT_NE(notices[1].find("no answer"), std::string::npos) << notices[1];
    }

    // A call that ends in time leaves the socket alone.
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    { auto armed = watchdog.arm(other[0], "a quick call", 1s, 2s); }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(::send(other[1], "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(::recv(other[0], &byte, 1, 0), 1);
    EXPECT_TRUE(watchdog.lastExpiry().empty());
    for (int fd : {pair[0], pair[1], other[0], other[1]})
        ::close(fd);
}

} // namespace
} // namespace kt::production::db
