#pragma once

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
};

/// Each returns the exit code: 0 done; 1 some log lines were refused (sync);
/// 2 a bad --since; 3 the database, its schema or the log could not be used.
int runDbInit(const DbCommandOptions& options, std::ostream& out, std::ostream& err);
int runDbReport(const DbCommandOptions& options, std::ostream& out, std::ostream& err);
int runDbSync(const DbCommandOptions& options, std::ostream& out, std::ostream& err);

} // namespace kt::cli
