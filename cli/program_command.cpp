// kt7301 program: Write, settle, Read, verify; optionally numbered from a
// counter file, several boards in a row, each one logged.
//
// Order for a numbered, logged board: reserve the number (the counter file is
// locked for the whole run), program and verify, advance the counter, then
// append the log line. A kill can therefore at worst skip a number (counter
// advanced, line not yet written: a gap in the log), never give one number to
// two verified boards.
//
// With the line's database (--db or KT7301_DB) the numbers come from the
// database instead, reserved for this station under a lease, and each board
// goes first to the database, then to the local log (see LoggedDbRecorder).

#include "cli/board_operation.h"
#include "cli/board_report.h"
#include "cli/exit_codes.h"
#include "cli/field_options.h"
#include "cli/station_name_check.h"
#include "cli/subcommand.h"
#include "production/counter_file_id_source.h"
#include "production/db/db_station.h"
#include "production/db/line_connection.h"
#include "production/db/logged_db_recorder.h"
#include "production/verify_rules.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <string>

namespace kt::cli {

namespace {

struct ProgramOptions {
    CommonOptions common;
    FieldOptions fields;
    std::int32_t settleMs = 1000;
    bool optical = false;
    std::string counter;
    std::uint32_t step = 1;
    unsigned count = 1;
    bool noWait = false;
    bool keepGoing = false;
    std::optional<std::string> db;
    std::string station = production::db::hostName();
    std::uint32_t leaseSeconds = 600;
};

struct Tally {
    unsigned passed = 0;
    unsigned failed = 0;
    std::vector<std::string> numbersUsed;

    std::string summary(unsigned asked) const {
        std::string text = "program: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, " +
                           std::to_string(asked - passed - failed) + " not run; ID sys used:";
        if (numbersUsed.empty())
            text += " none";
        for (const auto& n : numbersUsed)
            text += " " + n;
        return text;
    }
};

/// Asks on the terminal; false when standard input has ended.
bool waitForBoard(unsigned k, unsigned n) {
    std::cerr << "Insert board " << k << " of " << n << " and press Enter" << std::flush;
    std::string line;
    const bool answered = static_cast<bool>(std::getline(std::cin, line));
    if (!answered)
        std::cerr << '\n';
    return answered;
}

int runProgram(const ProgramOptions& options, CLI::Option* countOption, CLI::Option* idSysOption) {
    std::string error;
    const auto settings = resolveCommonOptions(options.common, error);
    if (!settings)
        return Fail(ExitUsage, error);
    const auto values = checkedFieldValues(options.fields, error);
    if (!values)
        return Fail(ExitUsage, error);
    const auto database = production::db::lineConninfo(options.db);
    if (database) {
        if (!options.counter.empty() || idSysOption->count() > 0)
            return Fail(ExitUsage,
                        std::string(options.counter.empty() ? "--id-sys" : "--id-sys-counter") +
                            " cannot be used with the line's database (--db or "
                            "KT7301_DB): the database hands out the numbers");
        if (options.common.log.empty())
            return Fail(ExitUsage, "--db needs --log FILE, the station's own copy of every "
                                   "board (for \"kt7301 db sync\" when the database was away)");
    }

    const auto warn = [](const std::string& message) {
        std::cerr << "kt7301: " << message << '\n';
    };
    std::unique_ptr<production::BoardRecorder> localLog;
    if (!OpenRecorder(options.common.log, localLog, error))
        return Fail(ExitCannotOpen, error);
    production::BoardRecorder* log = localLog.get();
    std::unique_ptr<production::IdSysSource> counter;
    production::IdSysSource* numbers = nullptr;
    if (!options.counter.empty()) {
        counter = production::CounterFileIdSource::open(options.counter, options.step, error, warn);
        if (!counter)
            return Fail(ExitCannotOpen, error);
        numbers = counter.get();
    }
    std::unique_ptr<production::db::DbStation> line;
    std::unique_ptr<production::BoardRecorder> databaseThenLog;
    if (database) {
        try {
            line = std::make_unique<production::db::DbStation>(
                *database, options.station, std::chrono::seconds(options.leaseSeconds), warn);
        } catch (const std::exception& e) {
            return Fail(ExitCannotOpen, e.what());
        }
        numbers = &line->numbers();
        databaseThenLog =
            std::make_unique<production::db::LoggedDbRecorder>(line->recorder(), *localLog);
        log = databaseThenLog.get();
    }
    // The first number is taken before the port is touched: a bad counter sends nothing.
    // A plain flag and number: GCC 12 sees an optional here as maybe uninitialised.
    bool holding = false;
    std::uint32_t reserved = 0;
    const auto reserve = [&] {
        const auto number = numbers->reserve(error);
        holding = number.has_value();
        reserved = number.value_or(0);
        return holding;
    };
    if (numbers && !reserve())
        return Fail(ExitCannotOpen, error);
    auto session = BoardSession::open(*settings, true, error);
    if (!session) {
        if (holding)
            numbers->release(reserved);
        return Fail(ExitCannotOpen, error);
    }

    Tally tally;
    int exitCode = ExitSuccess;
    for (unsigned k = 1; k <= options.count; ++k) {
        if (k > 1 && !options.noWait && !waitForBoard(k, options.count)) {
            Fail(ExitUsage,
                 "no answer on standard input: stopped before board " + std::to_string(k));
            exitCode = std::max(exitCode, int{ExitDeviceFailed});
            break;
        }
        if (numbers && !holding && !reserve()) {
            exitCode = Fail(ExitCannotOpen, error);
            break;
        }
        WriteFieldValues board = *values;
        if (holding)
            board.text(WriteField::IdSys) = std::to_string(reserved);

        auto outcome = RunBoard(*session, {.operation = "program",
                                           .write = &board,
                                           .settleMs = options.settleMs,
                                           .read = true,
                                           .optical = options.optical,
                                           .verify = true});
        bool stop = false;
        if (holding) {
            if (outcome.exitCode == ExitSuccess) {
                if (numbers->commit(reserved, error)) {
                    tally.numbersUsed.push_back(std::to_string(reserved));
                } else {
                    // The board is good but its number is not spent: stop before it is reused.
                    outcome.result["ok"] = false;
                    outcome.result["error"] = "the number could not be marked as used: " + error;
                    outcome.exitCode = ExitCannotOpen;
                    stop = true;
                }
            } else {
                numbers->release(reserved);
            }
            holding = false;
        } else if (outcome.exitCode == ExitSuccess) {
            tally.numbersUsed.push_back(board.text(WriteField::IdSys));
        }
        auto record = LogRecord(outcome.result, *settings, &board, outcome.exitCode);
        record["station"] = options.station;
        if (log && !log->record(record, error)) {
            PrintResult(outcome.result, options.common.json);
            exitCode = Fail(ExitCannotOpen, error);
            break;
        }
        PrintResult(outcome.result, options.common.json);
        if (outcome.exitCode == ExitSuccess) {
            ++tally.passed;
        } else {
            ++tally.failed;
            Fail(outcome.exitCode, "board " + std::to_string(k) + ": " +
                                       outcome.result.value("error", std::string()));
        }
        exitCode = std::max(exitCode, outcome.exitCode);
        if (stop || (outcome.exitCode != ExitSuccess && !options.keepGoing))
            break;
    }
    if (holding)
        numbers->release(reserved);

    if (countOption->count() > 0)
        (options.common.json ? std::cerr : std::cout) << tally.summary(options.count) << std::endl;
    return exitCode;
}

} // namespace

Run declareProgram(CLI::App& sub) {
    auto options = std::make_shared<ProgramOptions>();
    addCommonOptions(sub, options->common);
    CLI::Option* idSys = addFieldOptions(sub, options->fields);
    sub.add_option("--settle", options->settleMs, "Wait between the Write and the Read")
        ->option_text("MS")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    sub.add_flag("--optical", options->optical, "Read pressing nothing (optical link)");
    auto* counter =
        sub.add_option("--id-sys-counter", options->counter,
                       "ID sys from FILE (the next number, decimal); advanced only after a "
                       "verified board. FILE.lock is locked for the whole run")
            ->option_text("FILE");
    counter->excludes(idSys);
    sub.add_option("--id-sys-step", options->step, "Advance the counter by N per verified board")
        ->option_text("N")
        ->check(CLI::Range(1u, 9999999u))
        ->needs(counter)
        ->capture_default_str();
    auto* count = sub.add_option("--count", options->count, "Program N boards in a row")
                      ->option_text("N")
                      ->check(CLI::Range(1u, 100000u));
    sub.add_flag("--no-wait", options->noWait,
                 "Do not ask \"Insert board K of N and press Enter\" between boards");
    sub.add_flag("--keep-going", options->keepGoing, "Go on after a failed board");
    sub.add_option("--db", options->db,
                   "The line's database (libpq connection string or URI; default "
                   "$KT7301_DB): ID sys numbers and the record of every board. Needs --log")
        ->option_text("CONNINFO");
    sub.add_option("--station", options->station,
                   "This station's name, in every record (default: the host name)")
        ->option_text("NAME")
        ->check(StationNameCheck())
        ->capture_default_str();
    sub.add_option("--db-lease", options->leaseSeconds,
                   "How long a reserved number waits for this station's board before it "
                   "goes to the next board (a station that died)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1u, 86400u))
        ->capture_default_str();
    std::string rules = "Verify expects in each Read field:\n";
    for (const auto& rule : production::ExpectedTextRules())
        rules += "  " + std::string(rule.field) + ": " + std::string(rule.rule) + "\n";
    sub.footer(rules);
    return [options, count, idSys]() -> int { return runProgram(*options, count, idSys); };
}

} // namespace kt::cli
