// The line's page with a large record: /api/summary latency (p50, p99) with
// 1,000,000 boards, the peak memory of `kt7301 db serve` while 200 clients
// ask at once, and what hostile or unlucky conditions cost it: 200 viewers
// with two kept-alive connections each, 500 clients trickling headers, a
// 100 MB header flood, the page's database sessions frozen.
//
//   build/default/bench/production/db/line_page_bench build/default/cli/kt7301 [BOARDS]
//
// Starts its own PostgreSQL server (scripts/pg-test-server.sh) with the
// server's defaults, loads the boards with generate_series (a year of a line
// of eight stations), and measures:
//   - the summary as the library computes it (what one refresh costs the
//     database), with the indexes of schema version 5 and without them;
//   - /api/summary and /api/boards through HTTP, one client after another;
//   - 200 clients at once for 5 s, then the server's VmHWM;
//   - fresh requests (p99) under 200 viewers (20 s) and under 500 tricklers
//     (15 s), the server's memory after a 100 MB header flood, and 50 requests
//     while its database sessions are stopped (SIGSTOP).
// Every client comes from a loopback address of its own (127.x.y.z).
#include "production/db/line_summary.h"
#include "production/db/schema.h"
#include "support/http_client.h"
#include "support/pg_test_server.h"

#include <pqxx/pqxx>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace db = kt::production::db;
using Clock = std::chrono::steady_clock;

struct Percentiles {
    double p50, p99, max;
};

Percentiles percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    return {at(0.50), at(0.99), ms.back()};
}

void print(const char* what, const Percentiles& p, std::size_t samples) {
    std::printf("%-58s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  (%zu samples)\n", what, p.p50,
                p.p99, p.max, samples);
}

template <typename F> std::vector<double> timed(int samples, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        const auto begin = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    return ms;
}

void load(const std::string& conninfo, long boards) {
    pqxx::connection c(conninfo);
    pqxx::work tx(c);
    // A year of eight stations, newest first; about one board in eleven fails.
    tx.exec_params(R"sql(
INSERT INTO boards (record_id, time, station, operation, id_sys, read_string, verify_ok,
                    mismatches, exit_code, record, board)
SELECT 'bulk-' || g,
       now() - make_interval(secs => g * (365.0 * 86400 / $1::bigint)),
       'bench-' || (g % 8), 'program', g,
       CASE WHEN g % 13 = 0 OR g % 101 = 0 THEN NULL ELSE repeat('0', 75) END,
       NOT (g % 13 = 0 OR g % 17 = 0 OR g % 101 = 0),
       CASE WHEN g % 17 = 0 AND g % 13 <> 0 AND g % 101 <> 0
            THEN '[{"field": "id_sys", "expected": "1", "reported": "2"}]'::jsonb
            ELSE '[]'::jsonb END,
       CASE WHEN g % 13 = 0 OR g % 17 = 0 OR g % 101 = 0 THEN 1 ELSE 0 END,
       jsonb_build_object('operation', 'program', 'error',
           CASE WHEN g % 101 = 0 THEN 'port writes were lost: EIO'
                WHEN g % 13 = 0 THEN 'Error reading from device!'
                WHEN g % 17 = 0 THEN 'verify failed: id_sys' END),
       'B' || g
  FROM generate_series(1, $1::bigint) g
)sql",
                   boards);
    tx.commit();
    pqxx::nontransaction(c).exec("VACUUM ANALYZE boards");
}

long statusKb(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

long vmHwmKb(pid_t pid) {
    return statusKb(pid, "VmHWM:");
}

using kt::test::HttpClient;
using kt::test::HttpClientOptions;

// Loopback addresses other than 127.0.0.1, so that each simulated client is
// a machine of its own to the server's per-address limit.
std::string loopback(int block, int i) {
    return "127." + std::to_string(block) + "." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1);
}

// Fresh requests (a new connection each, as a new viewer) every 100 ms while
// `busy` runs; their latencies.
template <typename Busy> std::vector<double> freshWhile(int port, Busy&& busy) {
    std::atomic<bool> done{false};
    std::vector<double> ms;
    std::thread probe([&] {
        while (!done) {
            HttpClient client(HttpClientOptions(port, "", std::chrono::seconds(30)));
            const auto begin = Clock::now();
            const auto reply = client.get("/api/summary");
            ms.push_back(
                reply.status == 200
                    ? std::chrono::duration<double, std::milli>(Clock::now() - begin).count()
                    : 1e9);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    busy();
    done = true;
    probe.join();
    return ms;
}

// 200 viewers, two kept-alive connections each, refreshing every 5 s.
void viewers(int port, std::chrono::seconds length) {
    std::atomic<long> failed{0};
    const auto fresh = freshWhile(port, [&] {
        const auto until = Clock::now() + length;
        std::vector<std::thread> threads;
        for (int i = 0; i < 200; ++i) {
            threads.emplace_back([&, i] {
                HttpClient summary(HttpClientOptions(port, loopback(3, i)));
                HttpClient boards(HttpClientOptions(port, loopback(3, i)));
                auto next = Clock::now() + std::chrono::milliseconds(25 * i);
                while (next < until) {
                    std::this_thread::sleep_until(next);
                    failed += summary.get("/api/summary").status != 200;
                    failed += boards.get("/api/boards?limit=50").status != 200;
                    next += std::chrono::seconds(5);
                }
            });
        }
        for (auto& t : threads)
            t.join();
    });
    print("fresh /api/summary, 200 viewers x 2 kept-alive connections", percentiles(fresh),
          fresh.size());
    std::printf("200 viewers: %ld requests failed\n", failed.load());
}

// 500 clients sending one header line every 2 s; each opens again when cut.
void tricklers(int port, std::chrono::seconds length) {
    std::atomic<long> cut{0};
    const auto fresh = freshWhile(port, [&] {
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int i = 0; i < 500; ++i)
            clients.push_back(std::make_unique<HttpClient>(
                HttpClientOptions(port, loopback(4, i), std::chrono::seconds(2))));
        const auto until = Clock::now() + length;
        while (Clock::now() < until) {
            for (auto& c : clients) {
                std::string error;
                if (!c->isOpen()) {
                    if (c->open(error))
                        c->send("GET / HTTP/1.1\r\nHost: x\r\n");
                } else if (!c->send("X-Trickle: 1\r\n")) {
                    c->close();
                    ++cut;
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    });
    print("fresh /api/summary, 500 clients trickling headers", percentiles(fresh), fresh.size());
    std::printf("500 tricklers: %ld connections cut by the server\n", cut.load());
}

// 100 MB of header lines, connection after connection; the server's memory.
void headerFlood(int port, pid_t server) {
    const long before = statusKb(server, "VmRSS:");
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
        chunk += "X-Flood-" + std::to_string(i) + ": " + std::string(50, 'x') + "\r\n";
    long long sent = 0;
    int connections = 0;
    const auto begin = Clock::now();
    while (sent < 100LL << 20) {
        HttpClient client(
            HttpClientOptions(port, loopback(5, connections % 50), std::chrono::seconds(5)));
        ++connections;
        if (!client.send("GET / HTTP/1.1\r\nHost: x\r\n"))
            continue;
        while (sent < 100LL << 20 && client.send(chunk))
            sent += static_cast<long long>(chunk.size());
    }
    std::printf("header flood: %lld MB on %d connections in %.1f s; db serve VmRSS %ld -> %ld kB "
                "(+%ld kB)\n",
                sent >> 20, connections,
                std::chrono::duration<double>(Clock::now() - begin).count(), before,
                statusKb(server, "VmRSS:"), statusKb(server, "VmRSS:") - before);
}

// The page's database sessions stopped (SIGSTOP); 50 requests at once.
void frozenBackend(int port, const std::string& adminConninfo) {
    std::vector<int> pids;
    {
        pqxx::connection c(adminConninfo);
        pqxx::nontransaction tx(c);
        for (const auto& row : tx.exec("SELECT pid FROM pg_stat_activity WHERE application_name "
                                       "LIKE '%db serve%'"))
            pids.push_back(row[0].as<int>());
    }
    for (const int pid : pids)
        ::kill(pid, SIGSTOP);
    std::vector<double> ms(50);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i) {
        threads.emplace_back([&, i] {
            HttpClient client(HttpClientOptions(port, loopback(6, i), std::chrono::seconds(60)));
            const auto begin = Clock::now();
            const auto reply = client.get(i % 2 ? "/api/summary" : "/api/boards?limit=50");
            ms[static_cast<std::size_t>(i)] =
                std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            answered += reply.status != 0;
        });
    }
    for (auto& t : threads)
        t.join();
    for (const int pid : pids)
        ::kill(pid, SIGCONT);
    print("50 requests with the page's database sessions frozen", percentiles(ms), ms.size());
    std::printf("frozen backend (%zu sessions): %d of 50 answered\n", pids.size(), answered.load());
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s KT7301 [BOARDS]\n", argv[0]);
        return 2;
    }
    const std::string kt7301 = argv[1];
    const long boards = argc > 2 ? std::stol(argv[2]) : 1'000'000;

    kt::test::PgTestServer server{""};
    kt::test::TempDatabase database(server);
    {
        pqxx::connection c(database.conninfo());
        db::migrate(c);
    }
    const auto loadBegin = Clock::now();
    load(database.conninfo(), boards);
    std::printf("%ld boards loaded in %.1f s\n", boards,
                std::chrono::duration<double>(Clock::now() - loadBegin).count());

    {
        pqxx::connection c(database.conninfo());
        db::lineSummary(c, {}); // warms the caches
        const auto with = timed(30, [&] { db::lineSummary(c, {}); });
        print("summary, library, every day read (db report --html)", percentiles(with),
              with.size());
        db::LineSummarizer served({}, std::chrono::minutes(10));
        served.summary(c);
        const auto cached = timed(100, [&] { served.summary(c); });
        print("summary, library, past days kept (db serve)", percentiles(cached), cached.size());
        {
            pqxx::work tx(c);
            tx.exec("DROP INDEX boards_program_by_time; DROP INDEX boards_program_by_station");
            tx.commit();
        }
        const auto without = timed(10, [&] { db::lineSummary(c, {}); });
        print("summary, library, every day read, without the indexes of version 5",
              percentiles(without), without.size());
        pqxx::work tx(c);
        tx.exec("CREATE INDEX boards_program_by_time ON boards (time DESC)"
                " INCLUDE (station, exit_code, board) WHERE operation = 'program';"
                "CREATE INDEX boards_program_by_station ON boards (station, time DESC)"
                " INCLUDE (exit_code, board) WHERE operation = 'program'");
        tx.commit();
        pqxx::nontransaction(c).exec("VACUUM ANALYZE boards");
    }

    // The server, as a supervisor runs it: its own process, a role that may only read.
    const std::string role = database.name() + "_page";
    {
        pqxx::connection c(database.conninfo());
        pqxx::work tx(c);
        tx.exec("CREATE ROLE " + tx.quote_name(role) + " LOGIN");
        tx.exec("GRANT SELECT ON boards, kt7301_schema TO " + tx.quote_name(role));
        tx.commit();
    }
    const std::string out = "/tmp/kt7301-line-page-bench-" + std::to_string(::getpid());
    std::vector<std::string> args = {kt7301,
                                     "db",
                                     "serve",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--db",
                                     database.conninfo() + " user=" + role};
    std::vector<char*> argvServe;
    for (auto& a : args)
        argvServe.push_back(a.data());
    argvServe.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argvServe[0], &actions, nullptr, argvServe.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::smatch m;
        if (std::regex_search(text, m, std::regex(R"(127\.0\.0\.1:(\d+)/)")))
            port = std::stoi(m[1]);
    }
    ::unlink(out.c_str());
    if (port == 0) {
        std::fprintf(stderr, "db serve did not start\n");
        ::kill(pid, SIGKILL);
        return 1;
    }
    std::printf("db serve VmHWM after start: %ld kB\n", vmHwmKb(pid));

    {
        HttpClient client(port);
        auto get = [&](const char* path) {
            const auto res = client.get(path);
            if (res.status != 200)
                std::fprintf(stderr, "%s failed\n", path);
        };
        get("/api/summary");
        const auto summary = timed(1000, [&] { get("/api/summary"); });
        print("/api/summary over HTTP, one client (1 s cache)", percentiles(summary),
              summary.size());
        // Every request computed anew: a second apart, beyond the cache's age.
        std::vector<double> fresh;
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1050));
            const auto t = timed(1, [&] { get("/api/summary"); });
            fresh.push_back(t[0]);
        }
        print("/api/summary over HTTP, computed anew each time", percentiles(fresh), fresh.size());
        const auto last = timed(500, [&] { get("/api/boards?limit=50"); });
        print("/api/boards?limit=50 over HTTP", percentiles(last), last.size());
        const auto byId = timed(500, [&] { get("/api/boards?id_sys=123457"); });
        print("/api/boards?id_sys=N over HTTP", percentiles(byId), byId.size());
        const auto byBoard = timed(500, [&] { get("/api/boards?board=B777777"); });
        print("/api/boards?board=CODE over HTTP", percentiles(byBoard), byBoard.size());
    }

    // 200 clients at once for 5 s, half on the summary, half searching.
    std::atomic<long> answered{0}, failed{0};
    std::vector<std::vector<double>> latencies(200);
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
        clients.emplace_back([&, i] {
            HttpClient client(HttpClientOptions(port, loopback(2, i), std::chrono::seconds(30)));
            const std::string path =
                i % 2 ? "/api/summary"
                      : "/api/boards?limit=100&station=bench-" + std::to_string(i % 8);
            while (Clock::now() < until) {
                const auto begin = Clock::now();
                const auto res = client.get(path);
                latencies[static_cast<std::size_t>(i)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                (res.status == 200 ? answered : failed)++;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    std::vector<double> all;
    for (const auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    print("200 clients at once, 5 s, every request", percentiles(all), all.size());
    std::printf("200 clients: %ld answered, %ld failed\n", answered.load(), failed.load());
    std::printf("db serve VmHWM after 200 clients: %ld kB\n", vmHwmKb(pid));

    viewers(port, std::chrono::seconds(20));
    tricklers(port, std::chrono::seconds(15));
    headerFlood(port, pid);
    frozenBackend(port, database.conninfo());

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    {
        pqxx::connection c(database.conninfo());
        pqxx::work tx(c);
        tx.exec("DROP OWNED BY " + tx.quote_name(role) + "; DROP ROLE " + tx.quote_name(role));
        tx.commit();
    }
    // A clean stop on SIGTERM ends in a death by it, as shells and supervisors expect.
    const bool stopped = (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) ||
                         (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!stopped)
        std::fprintf(stderr, "db serve did not stop cleanly on SIGTERM (status %d)\n", status);
    return stopped ? 0 : 1;
}
