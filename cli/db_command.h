#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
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
    bool json = false;                      // report
    std::string log;                        // sync
};

/// Declares `db` and its three subcommands on `app`. After parsing, `run`
/// holds the chosen one; it returns the exit code.
CLI::App* addDbCommand(CLI::App& app, DbCommandOptions& options, std::function<int()>& run);

int runDbInit(const DbCommandOptions& options);
int runDbReport(const DbCommandOptions& options);
int runDbSync(const DbCommandOptions& options);

} // namespace kt::cli
