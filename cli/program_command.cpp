// kt7301 program: Write, settle, Read, verify; optionally numbered from a
// counter file, several boards in a row, each one logged.
//
// Order for a numbered, logged board: reserve the number (the counter file is
// locked for the whole run, and the reservation already writes the next
// number), program and verify, give the number back if the board failed, then
// append the log line. A kill can therefore at worst skip a number (a gap),
// never give one number to two boards; a counter that cannot be advanced
// stops the run before the board is touched.
//
// Each board's outcome is decided once, after its record was (or was not)
// stored, and stdout, the summary and the exit code all tell that one value:
// a board whose record could not be kept is a failed board (exit 3).
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) ends the board at its next wait:
// its number goes back, its line says "interrupted by ...", and the run
// exits 128 + the signal's number.
//
// With the line's database (--db or KT7301_DB) the numbers come from the
// database instead, reserved for this station under a lease, and each board
// goes first to the database, then to the local log (see LoggedDbRecorder).

#include "cli/board_operation.h"
#include "cli/board_report.h"
#include "cli/exit_codes.h"
#include "cli/field_options.h"
#include "cli/input_rules.h"
#include "cli/subcommand.h"
#include "hardware/stop_signals.h"
#include "production/counter_file_id_source.h"
#include "production/db/db_station.h"
#include "production/db/line_connection.h"
#include "production/db/logged_db_recorder.h"
#include "production/verify_rules.h"
#include "programming/write_sequence.h"
#include "readout/readout_transaction.h"

#include <CLI/CLI.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

// A database call may take up to its own bound (30 s) between the reservation
// and the commit; the lease must outlast that too.
constexpr std::int64_t LeaseMarginMs = 30'000;

/// The longest a program board can take by design: the Write's waits, the
/// settle time, and a Read that goes through all its cycles.
std::int64_t longestBoardMs(std::int32_t settleMs) {
    return WriteWaitsMs + std::int64_t{settleMs} + readout::LongestReadWaitsMs;
}

enum class Answer { Enter, EndOfInput, Stopped };

/// Asks on the terminal and waits for Enter; a stop signal ends the wait too.
Answer waitForBoard(unsigned k, unsigned n, const StopSignals* stop) {
    std::cerr << "Insert board " << k << " of " << n << " and press Enter" << std::flush;
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            std::cerr << '\n';
            return Answer::EndOfInput;
        }
        if (stop && stop->received() != 0) {
            std::cerr << '\n';
            return Answer::Stopped;
        }
        if (watched[0].revents == 0)
            continue;
        // Byte by byte: nothing after the line is taken from the next prompt.
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            std::cerr << '\n';
            return Answer::EndOfInput;
        }
        if (c == '\n')
            return Answer::Enter;
    }
}

int runProgram(const ProgramOptions& options, CLI::Option* countOption, CLI::Option* idSysOption,
               CLI::Option* leaseOption) {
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
        const std::int64_t neededMs = longestBoardMs(options.settleMs) + LeaseMarginMs;
        if (std::int64_t{options.leaseSeconds} * 1000 < neededMs)
            return Fail(ExitUsage, "--db-lease " + std::to_string(options.leaseSeconds) +
                                       " is shorter than one board: settle " +
                                       std::to_string(options.settleMs) +
                                       " ms + the Read's waits " +
                                       std::to_string(readout::LongestReadWaitsMs) + " ms + " +
                                       std::to_string(LeaseMarginMs / 1000) +
                                       " s for the database; give at least " +
                                       std::to_string((neededMs + 999) / 1000));
    } else if (leaseOption->count() > 0) {
        return Fail(ExitUsage, "--db-lease needs the line's database (--db or KT7301_DB)");
    }

    const StopSignals* stop = StopSignals::installed();
    const auto stopSignal = [stop] { return stop ? stop->received() : 0; };
    const auto stopped = [&] {
        return Fail(StopSignals::exitCode(stopSignal()),
                    "stopped by " + StopSignals::name(stopSignal()));
    };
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
        counter = production::CounterFileIdSource::open(options.counter, options.step, error, warn,
                                                        stop ? stop->fd() : -1);
        if (!counter)
            return stopSignal() != 0 ? stopped() : Fail(ExitCannotOpen, error);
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
    if (stopSignal() != 0)
        return stopped();
    if (numbers && !reserve())
        return Fail(ExitCannotOpen, error);
    auto session = BoardSession::open(*settings, true, error, stop);
    if (!session) {
        if (holding)
            numbers->release(reserved);
        return Fail(ExitCannotOpen, error);
    }

    Tally tally;
    int exitCode = ExitSuccess;
    for (unsigned k = 1; k <= options.count; ++k) {
        if (k > 1 && !options.noWait) {
            const auto answer = waitForBoard(k, options.count, stop);
            if (answer == Answer::EndOfInput) {
                Fail(ExitUsage,
                     "no answer on standard input: stopped before board " + std::to_string(k));
                exitCode = std::max(exitCode, int{ExitDeviceFailed});
                break;
            }
        }
        if (stopSignal() != 0) {
            exitCode = stopped();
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
        bool stopRun = outcome.exitCode > ExitCannotOpen; // interrupted
        if (holding) {
            if (outcome.exitCode == ExitSuccess) {
                if (!numbers->commit(reserved, error)) {
                    // The board is good but its number is not spent: stop before it is reused.
                    FailOutcome(outcome, ExitCannotOpen,
                                "the number could not be marked as used: " + error);
                    stopRun = true;
                }
            } else {
                numbers->release(reserved);
            }
            holding = false;
        }
        auto record = LogRecord(outcome.result, *settings, &board, outcome.exitCode);
        record["station"] = options.station;
        // A board without its record is not a passed board, whatever the meter said.
        if (!RecordOutcome(outcome, log, record))
            stopRun = true;

        // The outcome is decided: stdout, the summary and the exit code tell it alike.
        const bool ok = outcome.exitCode == ExitSuccess;
        PrintResult(outcome.result, options.common.json);
        if (ok) {
            ++tally.passed;
            tally.numbersUsed.push_back(board.text(WriteField::IdSys));
        } else {
            ++tally.failed;
            Fail(outcome.exitCode, "board " + std::to_string(k) + ": " +
                                       outcome.result.value("error", std::string()));
        }
        exitCode = std::max(exitCode, outcome.exitCode);
        if (stopRun || (!ok && !options.keepGoing))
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
        ->check(DecimalNumber())
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    sub.add_flag("--optical", options->optical, "Read pressing nothing (optical link)");
    auto* counter =
        sub.add_option("--id-sys-counter", options->counter,
                       "ID sys from FILE (the next number, decimal); advanced before each "
                       "board and set back when the board fails. FILE.lock (beside the file a "
                       "link leads to) is locked for the whole run")
            ->option_text("FILE")
            ->check(NonEmptyPath());
    counter->excludes(idSys);
    sub.add_option("--id-sys-step", options->step, "Advance the counter by N per verified board")
        ->option_text("N")
        ->check(DecimalNumber())
        ->check(CLI::Range(1u, 9999999u))
        ->needs(counter)
        ->capture_default_str();
    auto* count = sub.add_option("--count", options->count, "Program N boards in a row")
                      ->option_text("N")
                      ->check(DecimalNumber())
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
        ->capture_default_str();
    auto* lease =
        sub.add_option("--db-lease", options->leaseSeconds,
                       "How long a reserved number waits for this station's board before it "
                       "goes to the next board (a station that died); at least one board "
                       "(settle + 7.8 s + 30 s)")
            ->option_text("SECONDS")
            ->check(DecimalNumber())
            ->check(CLI::Range(1u, 86400u))
            ->capture_default_str();
    std::string rules = "Verify expects in each Read field:\n";
    for (const auto& rule : production::ExpectedTextRules())
        rules += "  " + std::string(rule.field) + ": " + std::string(rule.rule) + "\n";
    sub.footer(rules);
    return [options, count, idSys, lease]() -> int {
        return runProgram(*options, count, idSys, lease);
    };
}

} // namespace kt::cli
