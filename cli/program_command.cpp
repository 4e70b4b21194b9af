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
//
// A job file (--job) fills every option the command line leaves unset, through
// the same parser; `kt7301 job check` runs the same checks without a board.
// With --scan each board's barcode is read before its Write and looked up:
// a board that passed before is refused unless --reprogram.

#include "cli/program_command.h"

#include "cli/board_operation.h"
#include "cli/board_report.h"
#include "cli/board_scan.h"
#include "cli/exit_codes.h"
#include "cli/field_options.h"
#include "cli/job_options.h"
#include "cli/station_name_check.h"
#include "cli/subcommand.h"
#include "production/board_history.h"
#include "production/counter_file_id_source.h"
#include "production/db/db_station.h"
#include "production/db/line_connection.h"
#include "production/db/logged_db_recorder.h"
#include "production/verify_rules.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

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
    std::string job;
    bool scan = false;
    bool reprogram = false;
};

/// The options that the checks and the summary ask about by their parser entry.
struct DeclaredOptions {
    CLI::Option* count = nullptr;
    CLI::Option* idSys = nullptr;
    CLI::Option* step = nullptr;
};

/// The options checked together, before anything is opened.
struct CheckedProgram {
    BoardSettings settings;
    WriteFieldValues values;
    std::optional<std::string> database;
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

/// Every check of the options that needs no port, file or database.
/// @return the checked options, or nothing with the reason in `error`.
std::optional<CheckedProgram> checkProgramOptions(const ProgramOptions& options,
                                                  const DeclaredOptions& declared,
                                                  std::optional<std::string> database,
                                                  std::string& error) {
    auto settings = resolveCommonOptions(options.common, error);
    if (!settings)
        return std::nullopt;
    auto values = checkedFieldValues(options.fields, error);
    if (!values)
        return std::nullopt;
    if (database) {
        if (!options.counter.empty() || declared.idSys->count() > 0) {
            error = std::string(options.counter.empty() ? "--id-sys" : "--id-sys-counter") +
                    " cannot be used with the line's database (--db or "
                    "KT7301_DB): the database hands out the numbers";
            return std::nullopt;
        }
        if (options.common.log.empty()) {
            error = "--db needs --log FILE, the station's own copy of every "
                    "board (for \"kt7301 db sync\" when the database was away)";
            return std::nullopt;
        }
    }
    // Checked here, not by the parser: the option needed may come from a job.
    if (declared.step->count() > 0 && options.counter.empty()) {
        error = "--id-sys-step needs --id-sys-counter";
        return std::nullopt;
    }
    if (options.reprogram && !options.scan) {
        error = "--reprogram needs --scan";
        return std::nullopt;
    }
    if (options.scan && options.common.log.empty()) {
        error = "--scan needs --log FILE (or --db): a barcode is looked up in the record of "
                "the boards";
        return std::nullopt;
    }
    return CheckedProgram{std::move(*settings), std::move(*values), std::move(database)};
}

int runProgram(const ProgramOptions& options, const DeclaredOptions& declared,
               const std::optional<AppliedJob>& job) {
    std::string error;
    const auto checked =
        checkProgramOptions(options, declared, production::db::lineConninfo(options.db), error);
    if (!checked)
        return Fail(ExitUsage, job ? job->locate(error) : error);
    const auto& settings = checked->settings;
    const auto& values = checked->values;
    const auto& database = checked->database;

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
    std::unique_ptr<production::BoardHistory> logHistory;
    production::BoardHistory* history = nullptr;
    if (options.scan) {
        if (line) {
            history = &line->history();
        } else {
            logHistory = std::make_unique<production::LogBoardHistory>(options.common.log);
            history = logHistory.get();
        }
    }
    auto session = BoardSession::open(settings, true, error);
    if (!session) {
        if (holding)
            numbers->release(reserved);
        return Fail(ExitCannotOpen, error);
    }

    Tally tally;
    int exitCode = ExitSuccess;
    for (unsigned k = 1; k <= options.count; ++k) {
        std::optional<ScannedBoard> scanned;
        if (history)
            scanned = ScanBoard(k, options.count, *history, options.reprogram, std::cin, std::cerr);
        if (scanned && scanned->status == ScannedBoard::Status::HistoryLost) {
            exitCode = Fail(ExitCannotOpen, scanned->error);
            break;
        }
        if ((scanned && scanned->status == ScannedBoard::Status::InputEnded) ||
            (!scanned && k > 1 && !options.noWait && !waitForBoard(k, options.count))) {
            Fail(ExitUsage,
                 "no answer on standard input: stopped before board " + std::to_string(k));
            exitCode = std::max(exitCode, int{ExitDeviceFailed});
            break;
        }
        if (scanned && scanned->status == ScannedBoard::Status::Refused) {
            // Before the Write and before a number is spent on it.
            if (holding) {
                numbers->release(reserved);
                holding = false;
            }
            auto refusal = RefusedBoardResult(*scanned);
            auto record = LogRecord(refusal, settings, nullptr, ExitDeviceFailed);
            record["station"] = options.station;
            if (job)
                record["job"] = job->record();
            if (log && !log->record(record, error)) {
                PrintResult(refusal, options.common.json);
                exitCode = Fail(ExitCannotOpen, error);
                break;
            }
            PrintResult(refusal, options.common.json);
            ++tally.failed;
            exitCode = std::max(exitCode, Fail(ExitDeviceFailed, "board " + std::to_string(k) +
                                                                     ": " +
                                                                     refusal["error"].get<std::string>()));
            if (!options.keepGoing)
                break;
            continue;
        }
        if (numbers && !holding && !reserve()) {
            exitCode = Fail(ExitCannotOpen, error);
            break;
        }
        WriteFieldValues board = values;
        if (holding)
            board.text(WriteField::IdSys) = std::to_string(reserved);

        auto outcome = RunBoard(*session, {.operation = "program",
                                           .write = &board,
                                           .settleMs = options.settleMs,
                                           .read = true,
                                           .optical = options.optical,
                                           .verify = true});
        if (scanned) {
            outcome.result["board"] = scanned->code;
            if (scanned->earlier)
                outcome.result["reprogram"] = true;
        }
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
        auto record = LogRecord(outcome.result, settings, &board, outcome.exitCode);
        record["station"] = options.station;
        if (job)
            record["job"] = job->record();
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

    if (declared.count->count() > 0)
        (options.common.json ? std::cerr : std::cout) << tally.summary(options.count) << std::endl;
    return WithTraceOutcome(*session, exitCode);
}

DeclaredOptions declareProgramOptions(CLI::App& sub, ProgramOptions& options) {
    auto* o = &options;
    addCommonOptions(sub, o->common);
    CLI::Option* idSys = addFieldOptions(sub, o->fields);
    sub.add_option("--settle", o->settleMs, "Wait between the Write and the Read")
        ->option_text("MS")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    sub.add_flag("--optical", o->optical, "Read pressing nothing (optical link)");
    auto* counter =
        sub.add_option("--id-sys-counter", o->counter,
                       "ID sys from FILE (the next number, decimal); advanced only after a "
                       "verified board. FILE.lock is locked for the whole run")
            ->option_text("FILE");
    counter->excludes(idSys);
    auto* step =
        sub.add_option("--id-sys-step", o->step, "Advance the counter by N per verified board")
            ->option_text("N")
            ->check(CLI::Range(1u, 9999999u))
            ->capture_default_str();
    auto* count = sub.add_option("--count", o->count, "Program N boards in a row")
                      ->option_text("N")
                      ->check(CLI::Range(1u, 100000u));
    sub.add_flag("--no-wait", o->noWait,
                 "Do not ask \"Insert board K of N and press Enter\" between boards");
    sub.add_flag("--keep-going", o->keepGoing, "Go on after a failed board");
    sub.add_option("--db", o->db,
                   "The line's database (libpq connection string or URI; default "
                   "$KT7301_DB): ID sys numbers and the record of every board. Needs --log")
        ->option_text("CONNINFO");
    sub.add_option("--station", o->station,
                   "This station's name, in every record (default: the host name)")
        ->option_text("NAME")
        ->check(StationNameCheck())
        ->capture_default_str();
    sub.add_option("--db-lease", o->leaseSeconds,
                   "How long a reserved number waits for this station's board before it "
                   "goes to the next board (a station that died)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1u, 86400u))
        ->capture_default_str();
    sub.add_flag("--scan", o->scan,
                 "Read each board's barcode before its Write (a scanner types it and Enter); "
                 "a board that passed before is refused. Needs --log or --db");
    sub.add_flag("--reprogram", o->reprogram,
                 "With --scan: program boards that passed before; recorded in their line");
    std::string rules = "Verify expects in each Read field:\n";
    for (const auto& rule : production::ExpectedTextRules())
        rules += "  " + std::string(rule.field) + ": " + std::string(rule.rule) + "\n";
    sub.footer(rules);
    return {count, idSys, step};
}

/// Loads `file` and gives its values to the options the command line left unset.
/// @return the job, or nothing with the exit code in `exitCode`.
std::optional<AppliedJob> applyJobFile(CLI::App& sub, const std::string& file, int& exitCode) {
    std::string error;
    auto job = production::LoadProgramJob(file, error);
    if (!job) {
        exitCode = Fail(error.rfind(file + ":", 0) == 0 ? ExitUsage : ExitCannotOpen, error);
        return std::nullopt;
    }
    auto applied = ApplyJob(sub, std::move(*job), error);
    if (!applied)
        exitCode = Fail(ExitUsage, error);
    return applied;
}

} // namespace

Run declareProgram(CLI::App& sub) {
    auto options = std::make_shared<ProgramOptions>();
    const auto declared = declareProgramOptions(sub, *options);
    sub.add_option("--job", options->job,
                   "Take every option not given here from the job FILE (TOML; \"kt7301 job "
                   "check FILE\" checks one); the job's name and hash go into each record")
        ->option_text("FILE");
    return [options, declared, &sub]() -> int {
        std::optional<AppliedJob> job;
        if (!options->job.empty()) {
            int exitCode = ExitSuccess;
            job = applyJobFile(sub, options->job, exitCode);
            if (!job)
                return exitCode;
        }
        return runProgram(*options, declared, job);
    };
}

int CheckProgramJob(const std::string& file, std::ostream& out) {
    CLI::App scratch;
    ProgramOptions options;
    const auto declared = declareProgramOptions(scratch, options);
    int exitCode = ExitSuccess;
    const auto job = applyJobFile(scratch, file, exitCode);
    if (!job)
        return exitCode;
    // The job alone: a station's KT7301_DB is not part of it.
    std::string error;
    const auto checked = checkProgramOptions(options, declared, options.db, error);
    if (!checked)
        return Fail(ExitUsage, job->locate(error));

    const auto& v = checked->values;
    out << file << ": job \"" << job->job().name << "\" is valid\n";
    if (!job->job().description.empty())
        out << "  " << job->job().description << "\n";
    out << "  sha256:  " << job->job().sha256 << "\n  fields: ";
    const bool numbered = checked->database || !options.counter.empty();
    for (const char* name : {"tariff1", "tariff2", "tariff3", "tariff4", "total", "id_man",
                             "id_sys", "slope"})
        if (!numbered || std::string_view(name) != "id_sys")
            out << " " << name << " " << v.text(*FieldNamed(name));
    out << "\n  signs:  ";
    for (int row = 0; row < SignRowCount; ++row)
        out << ' ' << (v.signs[static_cast<std::size_t>(row)] ? '+' : '-');
    out << "  direction " << (v.directionB ? "B" : "A") << "\n";
    out << "  ports:   " << (options.common.simulate ? "simulated board, " : "")
        << "bus " << options.common.bus << ", port " << options.common.port << ", serial "
        << options.common.serial << (options.optical ? ", optical" : "") << "\n";
    out << "  numbers: "
        << (checked->database ? "the line's database (station " + options.station + ")"
            : !options.counter.empty()
                ? "counter " + options.counter + " (step " + std::to_string(options.step) + ")"
                : "fixed ID sys " + v.text(WriteField::IdSys))
        << "\n";
    out << "  boards:  " << options.count << (options.keepGoing ? ", going on after a failure" : "")
        << (options.scan ? ", barcode scanned for each" : "")
        << (options.reprogram ? ", boards that passed before programmed again" : "") << "\n";
    out << "  log:     " << (options.common.log.empty() ? "none" : options.common.log) << "\n";
    return ExitSuccess;
}

} // namespace kt::cli
