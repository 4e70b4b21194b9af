#include "cli/db_command.h"

#include "cli/exit_codes.h"
#include "cli/station_name_check.h"
#include "cli/subcommand.h"

#include "production/db/db_id_sys_source.h"
#include "production/db/line_connection.h"
#include "production/db/line_report.h"
#include "production/db/line_summary.h"
#include "production/db/log_sync.h"
#include "production/db/schema.h"
#include "production/db/station_name.h"
#include "production/db/web/line_page.h"
#include "production/file_writes.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include <fstream>
#include <iostream>
#include <memory>

namespace kt::cli {
namespace {

namespace db = production::db;

std::unique_ptr<db::LineConnection> connect(const DbCommandOptions& options, const std::string& who,
                                            std::ostream& err) {
    return std::make_unique<db::LineConnection>(
        db::lineConninfo(options.db).value_or(""), who,
        [&err](const std::string& message) { err << "kt7301: " << message << std::endl; });
}

// Why a call failed: the deadline that cut it, else the message.
std::string reason(const std::unique_ptr<db::LineConnection>& connection, const std::exception& e) {
    return connection ? connection->reason(e) : std::string(e.what());
}

std::string text(const nlohmann::json& line, const char* key) {
    const auto it = line.find(key);
    if (it == line.end() || it->is_null())
        return "-";
    // Rows stored before names were checked may hold a newline or an escape:
    // one board stays one line on the terminal.
    return db::shownInMessage(it->is_string() ? it->get<std::string>() : it->dump(),
                              std::string::npos);
}

// One board per line, for people: when, where, what, which number, outcome.
std::string humanLine(const nlohmann::json& board) {
    std::string outcome = text(board, "exit_code") == "0" ? "ok" : "FAILED";
    if (const auto verify = board.find("verify"); verify != board.end() && verify->is_object())
        outcome += verify->value("ok", false) ? " verified" : " not verified";
    std::string out = text(board, "time") + "  " + text(board, "station") + "  " +
                      text(board, "operation") + "  ID sys " + text(board, "id_sys") + "  " +
                      outcome + " (exit " + text(board, "exit_code") + ")";
    if (board.contains("board"))
        out += "  board " + text(board, "board") +
               (board.value("reprogram", false) ? " (reprogrammed)" : "");
    if (const auto job = board.find("job"); job != board.end() && job->is_object())
        out += "  job " + text(*job, "name") + " " + text(*job, "sha256").substr(0, 12);
    if (board.contains("error"))
        out += "  " + text(board, "error");
    if (const auto read = board.find("read"); read != board.end() && read->is_object())
        out += "\n    read: " + text(*read, "string");
    return out;
}

// What to do after a sync that stored nothing: only a server that could not
// be reached or went away is waited for; a refusal is put right first.
std::string syncAdvice(const std::exception& e, const std::string& why) {
    const auto says = [&](const char* words) { return why.find(words) != std::string::npos; };
    if (dynamic_cast<const pqxx::insufficient_privilege*>(&e) || says("permission denied"))
        return "nothing was stored: the database role may not store boards; grant it the "
               "station's rights (see kt7301(1), DATABASE) and run it again";
    if (says("password authentication failed") || says("no password supplied") ||
        says("authentication failed") || says("does not exist") || says("pg_hba.conf"))
        return "nothing was stored: the database refused the login; correct the connection "
               "string (--db or KT7301_DB) and run it again";
    if (says("kt7301 db init") || says("schema"))
        return "nothing was stored: the schema must be put right first (see above)";
    if (dynamic_cast<const pqxx::broken_connection*>(&e) || says("cannot connect") ||
        says("no answer") || says("timeout") || says("timed out"))
        return "nothing was stored; run it again when the database is back";
    return "nothing was stored: the database refused the sync (see above); run it again once "
           "that is put right";
}

// What a station in trouble is, for the page of `db serve` and `db report --html`.
void addTroubleOptions(CLI::App& command, DbCommandOptions& options) {
    command
        .add_option("--trouble-failures", options.troubleFailures,
                    "A station whose recent boards end in this many failures in a row is in "
                    "trouble (default 3)")
        ->option_text("N")
        ->check(CLI::Range(1, 20));
    command
        .add_option("--trouble-yield", options.troubleYieldPercent,
                    "A station whose recent first-pass yield is under this is in trouble "
                    "(default 80)")
        ->option_text("PERCENT")
        ->check(CLI::Range(1, 100));
}

/// `db init`: its options, and its run once chosen.
void declareDbInit(CLI::App& sub, const std::shared_ptr<DbCommandOptions>& options,
                   const std::shared_ptr<Run>& chosen) {
    auto* init = sub.add_subcommand("init", "Create the schema, or upgrade an older one");
    init->fallthrough();
    init->add_option("--next-id-sys", options->nextIdSys,
                     "The ID sys handed out next when no number is free again; only forward, "
                     "above every number handed out")
        ->option_text("N")
        ->check(CLI::Range(0u, 9'999'999u));
    init->callback([=] { *chosen = [=] { return runDbInit(*options, std::cout, std::cerr); }; });
}

/// `db report`: its options, and its run once chosen.
void declareDbReport(CLI::App& sub, const std::shared_ptr<DbCommandOptions>& options,
                     const std::shared_ptr<Run>& chosen) {
    auto* report = sub.add_subcommand("report", "The boards recorded, newest first");
    report->fallthrough();
    report->add_option("--id-sys", options->idSys, "Only boards programmed with this ID sys")
        ->option_text("N")
        ->check(CLI::Range(0u, 9'999'999u));
    report
        ->add_option("--since", options->since,
                     "Only boards from this time on, e.g. 2026-12-16 or \"2026-12-16 "
                     "08:00+01\" (without a zone: the server's)")
        ->option_text("TIME");
    report->add_option("--station", options->station, "Only boards of this station")
        ->option_text("NAME")
        ->check(StationNameCheck());
    report->add_option("--limit", options->limit, "At most N boards, the newest")
        ->option_text("N")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000'000}));
    report->add_option("--board", options->board, "Only the board with this barcode (--scan)")
        ->option_text("CODE");
    auto* json = report->add_flag("--json", options->json,
                                  "One JSON object per board: its log line plus \"station\"");
    report
        ->add_option("--html", options->html,
                     "Write the line's page (as `db serve` shows it) to FILE as one "
                     "self-contained file, instead of the list")
        ->option_text("FILE")
        ->excludes(json);
    report
        ->add_option("--quiet-after", options->quietAfterMinutes,
                     "With --html: a station with no board for this long is marked quiet")
        ->option_text("MINUTES")
        ->check(CLI::Range(1, 24 * 60));
    addTroubleOptions(*report, *options);
    report->callback(
        [=] { *chosen = [=] { return runDbReport(*options, std::cout, std::cerr); }; });
}

/// `db serve`: its options, and its run once chosen.
void declareDbServe(CLI::App& sub, const std::shared_ptr<DbCommandOptions>& options,
                    const std::shared_ptr<Run>& chosen) {
    auto* serve = sub.add_subcommand(
        "serve", "A live web page of the line, read from the database, with its JSON");
    serve->fallthrough();
    serve
        ->add_option("--listen", options->listen,
                     "Address and port (default 127.0.0.1:8301, this machine only); addresses "
                     "other machines reach need --token or --insecure-listen")
        ->option_text("ADDR:PORT");
    serve
        ->add_option("--quiet-after", options->quietAfterMinutes,
                     "A station with no board for this long is marked quiet (default 15)")
        ->option_text("MINUTES")
        ->check(CLI::Range(1, 24 * 60));
    serve
        ->add_option("--refresh", options->refreshSeconds,
                     "The page reads the line again this often (default 5)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1, 3600));
    serve
        ->add_option("--token", options->tokenFile,
                     "Every request must carry the token in FILE's first line (HTTP Basic "
                     "password, or Authorization: Bearer)")
        ->option_text("FILE");
    serve->add_flag("--insecure-listen", options->insecureListen,
                    "Allow an address other machines reach without --token");
    serve->add_flag("--allow-write-role", options->allowWriteRole,
                    "Serve even when the database role could change the record (warns)");
    addTroubleOptions(*serve, *options);
    serve
        ->add_option("--tls-cert", options->tlsCertificate,
                     "Serve HTTPS with the certificate (chain) in FILE, PEM; needs --tls-key")
        ->option_text("FILE");
    serve
        ->add_option("--tls-key", options->tlsKey,
                     "The private key of --tls-cert, PEM, unencrypted")
        ->option_text("FILE");
    serve
        ->add_option("--connections-per-address", options->connectionsPerAddress,
                     "Connections one client address may hold open (default 64; raise it "
                     "behind a reverse proxy on this machine)")
        ->option_text("N")
        ->check(CLI::Range(1, 1000));
    serve->callback([=] { *chosen = [=] { return runDbServe(*options, std::cout, std::cerr); }; });
}

/// `db sync`: its options, and its run once chosen.
void declareDbSync(CLI::App& sub, const std::shared_ptr<DbCommandOptions>& options,
                   const std::shared_ptr<Run>& chosen) {
    auto* sync = sub.add_subcommand(
        "sync", "Store every log line the database does not hold yet, each once");
    sync->fallthrough();
    sync->add_option("--log", options->log, "A station's JSON-lines log")
        ->option_text("FILE")
        ->required();
    sync->add_option("--station", options->station,
                     "The station that wrote the log, for lines that do not name one "
                     "(default: this host's name)")
        ->option_text("NAME")
        ->check(StationNameCheck());
    sync->callback([=] { *chosen = [=] { return runDbSync(*options, std::cout, std::cerr); }; });
}

} // namespace

db::SummaryOptions summaryOptionsOf(const DbCommandOptions& options) {
    db::SummaryOptions summary;
    summary.quietAfter = std::chrono::minutes(options.quietAfterMinutes);
    summary.troubleFailuresInARow = options.troubleFailures;
    summary.troubleYieldPercent = options.troubleYieldPercent;
    return summary;
}

Run declareDb(CLI::App& sub) {
    auto options = std::make_shared<DbCommandOptions>();
    auto chosen = std::make_shared<Run>();
    sub.require_subcommand(1);
    sub.add_option("--db", options->db,
                   "libpq connection string or URI (default: $KT7301_DB, then the PG* "
                   "environment variables)")
        ->option_text("CONNINFO");
    // --db is declared once, on `db`, and may come after the subcommand's name.
    declareDbInit(sub, options, chosen);
    declareDbReport(sub, options, chosen);
    declareDbServe(sub, options, chosen);
    declareDbSync(sub, options, chosen);
    return [chosen] { return *chosen ? (*chosen)() : int{ExitUsage}; };
}

int runDbInit(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    std::unique_ptr<db::LineConnection> connection;
    try {
        connection = connect(options, db::hostName(), err);
        auto bounded = connection->bound("creating or upgrading the schema");
        const int before = db::migrate(connection->get());
        const int now = db::latestSchemaVersion();
        if (before == now)
            out << "schema version " << now << ": up to date\n";
        else if (before == 0)
            out << "schema version " << now << ": created\n";
        else
            out << "schema version " << before << " upgraded to " << now << "\n";
        if (options.nextIdSys) {
            db::setNextIdSys(connection->get(), *options.nextIdSys);
            out << "next ID sys: " << *options.nextIdSys << "\n";
        }
        return ExitSuccess;
    } catch (const std::exception& e) {
        err << "kt7301 db init: " << reason(connection, e) << "\n";
        return ExitCannotOpen;
    }
}

namespace {

// The same page as `db serve` sends, with its data inside and its last boards.
int writeHtmlReport(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    if (options.idSys || options.since || options.station || options.board || options.limit) {
        err << "kt7301 db report: --html shows the whole line; it takes no --id-sys, --since, "
               "--station, --board or --limit\n";
        return ExitUsage;
    }
    std::string page;
    std::unique_ptr<db::LineConnection> connection;
    try {
        connection = connect(options, db::hostName(), err);
        auto bounded = connection->bound("reading the line's summary");
        db::requireLatestSchema(connection->get());
        const auto summary = db::lineSummary(connection->get(), summaryOptionsOf(options));
        db::BoardQuery lastBoards;
        lastBoards.limit = db::BoardQuery::kMaxLimit;
        page = db::web::selfContainedPage(summary, db::findBoards(connection->get(), lastBoards));
    } catch (const std::exception& e) {
        err << "kt7301 db report: " << reason(connection, e) << "\n";
        return ExitCannotOpen;
    }
    std::string error;
    if (!production::replaceFile(options.html, page, error)) {
        err << "kt7301 db report: " << error << "\n";
        return ExitCannotOpen;
    }
    out << "the line's page written to " << options.html << "\n";
    return ExitSuccess;
}

} // namespace

int runDbReport(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.html.empty())
        return writeHtmlReport(options, out, err);
    std::unique_ptr<db::LineConnection> connection;
    std::size_t boards = 0;
    try {
        connection = connect(options, db::hostName(), err);
        {
            auto bounded = connection->bound("checking the schema");
            db::requireLatestSchema(connection->get());
        }
        // Each board is printed as it arrives: memory stays flat on any number of rows.
        boards = db::reportBoards(
            *connection,
            {options.idSys, options.since, options.station, options.board, options.limit},
            [&](const nlohmann::json& board) {
                out << (options.json ? board.dump() : humanLine(board)) << "\n";
            });
    } catch (const pqxx::data_exception& e) {
        err << "kt7301 db report: --since: " << reason(connection, e) << "\n";
        return ExitUsage;
    } catch (const std::exception& e) {
        out.flush();
        err << "kt7301 db report: " << reason(connection, e) << "\n";
        return ExitCannotOpen;
    }
    if (!options.json)
        out << boards << (boards == 1 ? " board\n" : " boards\n");
    return ExitSuccess;
}

int runDbSync(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    std::ifstream log(options.log);
    if (!log) {
        err << "kt7301 db sync: cannot open the log " << options.log << "\n";
        return ExitCannotOpen;
    }
    const std::string station = options.station.value_or(db::hostName());
    db::SyncResult result;
    std::unique_ptr<db::LineConnection> connection;
    try {
        connection = connect(options, station, err);
        {
            auto bounded = connection->bound("checking the schema");
            db::requireLatestSchema(connection->get());
        }
        result = db::syncLog(*connection, log, station);
    } catch (const std::exception& e) {
        const std::string why = reason(connection, e);
        err << "kt7301 db sync: " << why << "\n"
            << "kt7301 db sync: " << syncAdvice(e, why) << "\n";
        return ExitCannotOpen;
    }
    for (const auto& reason : result.rejected)
        err << "kt7301 db sync: " << options.log << ": " << reason << "\n";
    out << result.inserted << " stored, " << result.alreadyHeld << " already held, "
        << result.rejected.size() << " refused\n";
    return result.rejected.empty() ? int{ExitSuccess} : int{ExitDeviceFailed};
}

} // namespace kt::cli
