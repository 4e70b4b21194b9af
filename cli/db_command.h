#pragma once

#include "production/db/line_summary.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kt::cli {

/// `kt7301 db init|report|sync`: the line's database, from any station.
struct DbCommandOptions {
    std::optional<std::string> db;          // --db, else KT7301_DB, else libpq's PG* defaults
    std::optional<std::uint32_t> nextIdSys; // init
    std::optional<std::uint32_t> idSys;     // report
    std::optional<std::string> since;       // report
    std::optional<std::string> station;     // report: filter; sync: who wrote the log
    std::optional<std::string> board;       // report: the board's barcode
    std::optional<std::uint64_t> limit;     // report
    bool json = false;                      // report
    std::string log;                        // sync
    std::string html;                       // report: the line's page as one file
    std::string listen = "127.0.0.1:8301";  // serve
    int quietAfterMinutes = 15;             // serve, report --html
    int troubleFailures = 3;                // serve, report --html
    int troubleYieldPercent = 80;           // serve, report --html
    int refreshSeconds = 5;                 // serve
    std::string tokenFile;                  // serve
    std::string tlsCertificate;             // serve
    std::string tlsKey;                     // serve
    unsigned connectionsPerAddress = 64;    // serve
    bool insecureListen = false;            // serve
    bool allowWriteRole = false;            // serve
};

/// What the line's page counts as quiet and as trouble, from the options.
production::db::SummaryOptions summaryOptionsOf(const DbCommandOptions& options);

/// Each returns the exit code: 0 done; 1 some log lines were refused (sync);
/// 2 a bad --since, --listen, token or TLS file; 3 the database, its schema, the log,
/// the report file or the address could not be used, or (serve) the role can
/// write without --allow-write-role.
int runDbInit(const DbCommandOptions& options, std::ostream& out, std::ostream& err);
int runDbReport(const DbCommandOptions& options, std::ostream& out, std::ostream& err);
int runDbServe(const DbCommandOptions& options, std::ostream& out, std::ostream& err);
int runDbSync(const DbCommandOptions& options, std::ostream& out, std::ostream& err);

} // namespace kt::cli
