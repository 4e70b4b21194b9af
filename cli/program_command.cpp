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
//
// A job file (--job) fills every option the command line leaves unset, through
// the same parser; `kt7301 job check` runs the same checks without a board.
// With --scan each board's barcode is read before its Write and looked up:
// a board that passed before is refused unless --reprogram.

#include "cli/program_command.h"

#include "cli/board_operation.h"
#include "cli/board_result.h"
#include "cli/board_scan.h"
#include "cli/exit_codes.h"
#include "cli/field_options.h"
#include "cli/input_rules.h"
#include "cli/job_options.h"
#include "cli/operator_input.h"
#include "cli/station_name_check.h"
#include "cli/subcommand.h"
#include "process/stop_signals.h"
#include "production/board_history.h"
#include "production/counter_file_id_source.h"
#include "production/db/db_station.h"
#include "production/db/line_connection.h"
#include "production/db/logged_db_recorder.h"
#include "production/id_sys_ranges.h"
#include "production/reserved_number.h"
#include "production/verify_rules.h"
#include "programming/write_sequence.h"
#include "readout/readout_transaction.h"
#include "text/quoted_input.h"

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
    CLI::Option* lease = nullptr;
};

/// The options checked together, before anything is opened.
struct CheckedProgram {
    BoardSettings settings;
    programming::WriteFieldValues values;
    std::optional<std::string> database;
};

/// How one board ended, as the run counts it.
struct BoardEnd {
    enum class Counted { NotRun, Passed, Failed };
    int exitCode = ExitSuccess;
    Counted counted = Counted::NotRun;
    std::string
        numberSpent; ///< the ID sys spent on this board (passed, or verified but unrecorded)
    bool stopRun = false;
};

/// The run ends before this board was programmed (or counted), with `exitCode`.
BoardEnd runEnds(int exitCode) {
    BoardEnd end;
    end.exitCode = exitCode;
    end.stopRun = true;
    return end;
}

struct Tally {
    unsigned passed = 0;
    unsigned failed = 0;
    std::vector<std::string> numbersUsed;

    void count(const BoardEnd& board) {
        if (board.counted == BoardEnd::Counted::Passed)
            ++passed;
        else if (board.counted == BoardEnd::Counted::Failed)
            ++failed;
        if (!board.numberSpent.empty())
            numbersUsed.push_back(board.numberSpent);
    }

    std::string summary(unsigned asked) const {
        std::string text = "program: " + std::to_string(passed) + " passed, " +
                           std::to_string(failed) + " failed, " +
                           std::to_string(asked - passed - failed) + " not run; ID sys used: ";
        return text + production::IdSysRanges(numbersUsed);
    }
};

// A database call may take up to its own bound (30 s) between the reservation
// and the commit; the lease must outlast that too.
constexpr std::int64_t LeaseMarginMs = 30'000;

/// The longest a program board can take by design: the Write's waits, the
/// settle time, and a Read that goes through all its cycles.
std::int64_t longestBoardMs(std::int32_t settleMs) {
    return programming::WriteWaitsMs + std::int64_t{settleMs} + readout::LongestReadWaitsMs;
}

/// Asks on the terminal and waits for Enter; false when the input ended or a
/// stop signal ended the wait.
bool waitForBoard(unsigned k, unsigned n, std::istream& operatorInput) {
    std::cerr << "Insert board " << k << " of " << n << " and press Enter" << PromptEnd()
              << std::flush;
    for (char c; operatorInput.get(c);)
        if (c == '\n')
            return true;
    if (PromptEnd().empty())
        std::cerr << '\n';
    return false;
}

/// Every check of the options that needs no port, file or database.
/// @return the checked options, or nothing with the reason in `error`.
std::optional<CheckedProgram> checkProgramOptions(const ProgramOptions& options,
                                                  const DeclaredOptions& declared,
                                                  std::optional<std::string> database,
                                                  std::string& error) {
    auto settings = resolveCommonOptions(
        options.common, error, {{"--id-sys-counter", options.counter}, {"--job", options.job}});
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
        const std::int64_t neededMs = longestBoardMs(options.settleMs) + LeaseMarginMs;
        if (std::int64_t{options.leaseSeconds} * 1000 < neededMs) {
            error = "--db-lease " + std::to_string(options.leaseSeconds) +
                    " is shorter than one board: settle " + std::to_string(options.settleMs) +
                    " ms + the Read's waits " + std::to_string(readout::LongestReadWaitsMs) +
                    " ms + " + std::to_string(LeaseMarginMs / 1000) +
                    " s for the database; give at least " + std::to_string((neededMs + 999) / 1000);
            return std::nullopt;
        }
    } else if (declared.lease->count() > 0) {
        error = "--db-lease needs the line's database (--db or KT7301_DB)";
        return std::nullopt;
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

/// Where a run's numbers come from and where its boards go; opened before the
/// port is touched. Members end in reverse order: the recorders before what
/// they write to.
struct RunRecords {
    std::unique_ptr<production::BoardRecorder> localLog;
    std::unique_ptr<production::IdSysSource> counter;
    std::unique_ptr<production::db::DbStation> line;
    std::unique_ptr<production::BoardRecorder> databaseThenLog;
    std::unique_ptr<production::BoardHistory> logHistory;
    production::BoardRecorder* log = nullptr;
    production::IdSysSource* numbers = nullptr;
    production::BoardHistory* history = nullptr;
};

/// What every board of a run uses.
struct ProgramRun {
    const ProgramOptions& options;
    const std::optional<AppliedJob>& job;
    const CheckedProgram& checked;
    const process::StopSignals* stop;
    RunRecords& records;
    BoardSession& session;
    std::istream& operatorInput;
    /// The first board's number, taken before the port was touched.
    production::ReservedNumber ahead;

    int stopSignal() const { return stop ? stop->received() : 0; }
};

int stoppedBy(int signal) {
    return Fail(process::StopSignals::exitCode(signal),
                "stopped by " + process::StopSignals::name(signal));
}

void warn(const std::string& message) {
    std::cerr << "kt7301: " << message << '\n';
}

/// A board's result printed whole? A closed pipe (EPIPE) or a full disk on
/// stdout ends the run after this board; main says why, once.
bool printed(const nlohmann::json& result, bool json) {
    PrintResult(result, json);
    return static_cast<bool>(std::cout);
}

/// Opens the log, the counter or the line's database, and the barcode look-up.
/// @return 0, or the exit code after saying why.
int openRecords(const ProgramOptions& options, const std::optional<std::string>& database,
                const process::StopSignals* stop, RunRecords& records) {
    std::string error;
    if (!OpenRecorder(options.common.log, records.localLog, error))
        return Fail(ExitCannotOpen, error);
    records.log = records.localLog.get();
    if (!options.counter.empty()) {
        records.counter = production::CounterFileIdSource::open(
            options.counter, options.step, error, warn, stop ? stop->fd() : -1);
        if (!records.counter)
            return stop && stop->received() != 0 ? stoppedBy(stop->received())
                                                 : Fail(ExitCannotOpen, error);
        records.numbers = records.counter.get();
    }
    if (database) {
        try {
            records.line = std::make_unique<production::db::DbStation>(
                *database, options.station, std::chrono::seconds(options.leaseSeconds), warn);
        } catch (const std::exception& e) {
            return Fail(ExitCannotOpen, e.what());
        }
        records.numbers = &records.line->numbers();
        records.databaseThenLog = std::make_unique<production::db::LoggedDbRecorder>(
            records.line->recorder(), *records.localLog);
        records.log = records.databaseThenLog.get();
    }
    if (options.scan) {
        if (records.line) {
            records.history = &records.line->history();
        } else {
            records.logHistory =
                std::make_unique<production::LogBoardHistory>(options.common.log, warn);
            records.history = records.logHistory.get();
        }
    }
    return ExitSuccess;
}

/// The log's record of a board of this run.
nlohmann::json boardRecord(const ProgramRun& run, const nlohmann::json& result,
                           const programming::WriteFieldValues* written, int exitCode) {
    auto record = LogRecord(result, run.checked.settings, run.session.busName(), written, exitCode);
    record["station"] = run.options.station;
    if (run.job)
        record["job"] = run.job->record();
    return record;
}

/// A scanned board that passed before: refused before the Write, recorded.
BoardEnd refuseBoard(const ProgramRun& run, unsigned k, const ScannedBoard& scanned) {
    auto refusal = RefusedBoardResult(scanned);
    std::string error;
    const bool recorded =
        !run.records.log ||
        run.records.log->record(boardRecord(run, refusal, nullptr, ExitDeviceFailed), error);
    // With --db the row stands; a lost local copy is said beside the refusal
    // and stops the run (exit 3), as for a programmed board.
    const std::string lostCopy =
        recorded && run.records.log ? run.records.log->lostCopy() : std::string();
    if (!lostCopy.empty())
        refusal["copy_error"] = "the record is stored, but its copy in " + lostCopy;
    const bool shown = printed(refusal, run.options.common.json);
    if (!recorded) // shown as refused, so counted as refused: the run stops on the lost record
        return {.exitCode = Fail(ExitCannotOpen, error),
                .counted = BoardEnd::Counted::Failed,
                .numberSpent = {},
                .stopRun = true};
    const int refused = Fail(ExitDeviceFailed, "board " + std::to_string(k) + ": " +
                                                   refusal["error"].get<std::string>());
    const bool fine = shown && lostCopy.empty();
    return {.exitCode = fine ? refused : int{ExitCannotOpen},
            .counted = BoardEnd::Counted::Failed,
            .numberSpent = {},
            .stopRun = !fine || !run.options.keepGoing};
}

/// Board k from the operator's question to its printed result: asked for,
/// numbered, programmed and verified, recorded, printed.
BoardEnd programBoard(ProgramRun& run, unsigned k) {
    const auto& options = run.options;
    // Held until this board ends: every path that does not spend it gives it back.
    production::ReservedNumber number = std::exchange(run.ahead, {});

    std::optional<ScannedBoard> scanned;
    bool answered = true;
    if (run.records.history)
        scanned = ScanBoard(k, options.count, *run.records.history, options.reprogram,
                            run.operatorInput, std::cerr);
    else if (k > 1 && !options.noWait)
        answered = waitForBoard(k, options.count, run.operatorInput);
    if (const int signal = run.stopSignal(); signal != 0)
        return runEnds(stoppedBy(signal));
    if (scanned && scanned->status == ScannedBoard::Status::HistoryLost)
        return runEnds(Fail(ExitCannotOpen, scanned->error));
    if (!answered || (scanned && scanned->status == ScannedBoard::Status::InputEnded)) {
        Fail(ExitUsage, "no answer on standard input: stopped before board " + std::to_string(k));
        return runEnds(ExitDeviceFailed);
    }
    if (scanned && scanned->status == ScannedBoard::Status::Refused)
        return refuseBoard(run, k, *scanned); // before the Write: its number goes back

    std::string error;
    if (run.records.numbers && !number.holds()) {
        auto reserved = production::ReservedNumber::reserve(*run.records.numbers, error);
        if (!reserved)
            return runEnds(Fail(ExitCannotOpen, error));
        number = std::move(*reserved);
    }
    programming::WriteFieldValues board = run.checked.values;
    if (number.holds())
        board.text(programming::WriteField::IdSys) = std::to_string(number.number());

    auto outcome = RunBoard(run.session, {.operation = "program",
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
    bool stopRun = outcome.exitCode > ExitCannotOpen; // interrupted
    // Whether the board passed, not the exit code: a board that passed with a
    // cut trace (exit 3) keeps its number spent.
    bool verified = false;
    if (outcome.result.value("ok", false)) {
        verified = number.markVerified(error);
        if (!verified) {
            // The board is good but its number is not spent: stop before it is reused.
            FailOutcome(outcome, ExitCannotOpen,
                        "the number could not be marked as used: " + error);
            stopRun = true;
        }
    }
    // A board without its record is not a passed board, whatever the meter said;
    // one whose record stands but whose copy was lost stays passed (exit 3).
    bool spentWithoutRecord = false;
    if (!RecordOutcome(outcome, run.records.log,
                       boardRecord(run, outcome.result, &board, outcome.exitCode))) {
        stopRun = true;
        // A counter file keeps a verified board's number (the board carries it);
        // the database frees a number whose row was not stored.
        spentWithoutRecord = verified && !run.records.line;
        if (spentWithoutRecord)
            FailOutcome(outcome, ExitCannotOpen,
                        "ID sys " + board.text(programming::WriteField::IdSys) +
                            " stays spent on this verified board");
    } else if (outcome.result.contains("copy_error")) {
        stopRun = true;
    }

    // The outcome is decided: stdout, the summary and the exit code tell it alike.
    const bool passed = outcome.result.value("ok", false);
    if (passed)
        number.keptWithTheRecord();
    const bool shown = printed(outcome.result, options.common.json);
    if (!passed)
        Fail(outcome.exitCode,
             "board " + std::to_string(k) + ": " + outcome.result.value("error", std::string()));
    if (!shown) {
        outcome.exitCode = std::max(outcome.exitCode, int{ExitCannotOpen});
        stopRun = true;
    }
    return {.exitCode = outcome.exitCode,
            .counted = passed ? BoardEnd::Counted::Passed : BoardEnd::Counted::Failed,
            .numberSpent = passed || spentWithoutRecord ? board.text(programming::WriteField::IdSys)
                                                        : std::string(),
            .stopRun = stopRun || (!passed && !options.keepGoing)};
}

int runProgram(const ProgramOptions& options, const DeclaredOptions& declared,
               const std::optional<AppliedJob>& job) {
    std::string error;
    const auto checked =
        checkProgramOptions(options, declared, production::db::lineConninfo(options.db), error);
    if (!checked)
        return Fail(ExitUsage, job ? job->locate(error) : error);
    const process::StopSignals* stop = process::StopSignals::installed();
    RunRecords records;
    if (const int failed = openRecords(options, checked->database, stop, records))
        return failed;
    if (stop && stop->received() != 0)
        return stoppedBy(stop->received());
    // The first number is taken before the port is touched: a bad counter sends nothing.
    production::ReservedNumber first;
    if (records.numbers) {
        auto reserved = production::ReservedNumber::reserve(*records.numbers, error);
        if (!reserved)
            return Fail(ExitCannotOpen, error);
        first = std::move(*reserved);
    }
    auto session = BoardSession::open(checked->settings, true, error, stop);
    if (!session)
        return Fail(ExitCannotOpen, error);

    OperatorInput operatorBuffer(stop);
    std::istream operatorInput(&operatorBuffer);
    ProgramRun run{options, job,      *checked,      stop,
                   records, *session, operatorInput, std::move(first)};
    Tally tally;
    int exitCode = ExitSuccess;
    for (unsigned k = 1; k <= options.count; ++k) {
        const BoardEnd board = programBoard(run, k);
        tally.count(board);
        exitCode = std::max(exitCode, board.exitCode);
        if (board.stopRun)
            break;
    }
    if (declared.count->count() > 0)
        (options.common.json ? std::cerr : std::cout) << tally.summary(options.count) << std::endl;
    return exitCode;
}

DeclaredOptions declareProgramOptions(CLI::App& sub, ProgramOptions& options) {
    auto* o = &options;
    addCommonOptions(sub, o->common);
    CLI::Option* idSys = addFieldOptions(sub, o->fields);
    sub.add_option("--settle", o->settleMs, "Wait between the Write and the Read")
        ->option_text("MS")
        ->check(DecimalNumber())
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    sub.add_flag("--optical", o->optical, "Read pressing nothing (optical link)");
    auto* counter =
        sub.add_option("--id-sys-counter", o->counter,
                       "ID sys from FILE (the next number, decimal); advanced before each "
                       "board and set back when the board fails. FILE.lock (beside the file a "
                       "link leads to) is locked for the whole run")
            ->option_text("FILE")
            ->check(NonEmptyPath());
    counter->excludes(idSys);
    auto* step =
        sub.add_option("--id-sys-step", o->step,
                       "Advance the counter by N before each board (set back when it fails)")
            ->option_text("N")
            ->check(DecimalNumber())
            ->check(CLI::Range(1u, 9999999u))
            ->capture_default_str();
    auto* count = sub.add_option("--count", o->count, "Program N boards in a row")
                      ->option_text("N")
                      ->check(DecimalNumber())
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
    auto* lease =
        sub.add_option("--db-lease", o->leaseSeconds,
                       "How long a reserved number waits for this station's board before it "
                       "goes to the next board (a station that died); at least one board "
                       "(settle + 7.8 s + 30 s)")
            ->option_text("SECONDS")
            ->check(DecimalNumber())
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
    return {count, idSys, step, lease};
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
    options.job = file; // compared with the paths it names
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
    // What the file says is echoed escaped: no NUL or terminal sequence reaches the screen.
    const auto shown = [](const std::string& text) { return text::QuotedInput(text, 200); };
    out << shown(file) << ": job \"" << shown(job->job().name) << "\" is valid\n";
    if (!job->job().description.empty())
        out << "  " << shown(job->job().description) << "\n";
    out << "  sha256:  " << job->job().sha256 << "\n  fields: ";
    const bool numbered = checked->database || !options.counter.empty();
    for (const char* name :
         {"tariff1", "tariff2", "tariff3", "tariff4", "total", "id_man", "id_sys", "slope"})
        if (!numbered || std::string_view(name) != "id_sys")
            out << " " << name << " " << v.text(*programming::FieldNamed(name));
    out << "\n  signs:  ";
    for (int row = 0; row < programming::SignRowCount; ++row)
        out << ' ' << (v.signs[static_cast<std::size_t>(row)] ? '+' : '-');
    out << "  direction " << (v.directionB ? "B" : "A") << "\n";
    out << "  ports:   " << (options.common.simulate ? "simulated board, " : "") << "bus "
        << options.common.bus << ", port " << options.common.port << ", serial "
        << options.common.serial << (options.optical ? ", optical" : "") << "\n";
    out << "  numbers: "
        << (checked->database ? "the line's database (station " + shown(options.station) + ")"
            : !options.counter.empty() ? "counter " + shown(options.counter) + " (step " +
                                             std::to_string(options.step) + ")"
                                       : "fixed ID sys " + v.text(programming::WriteField::IdSys))
        << "\n";
    out << "  boards:  " << options.count << (options.keepGoing ? ", going on after a failure" : "")
        << (options.scan ? ", barcode scanned for each" : "")
        << (options.reprogram ? ", boards that passed before programmed again" : "") << "\n";
    out << "  log:     " << (options.common.log.empty() ? "none" : shown(options.common.log))
        << "\n";
    if (!options.common.trace.empty())
        out << "  trace:   " << shown(options.common.trace) << "\n";
    return ExitSuccess;
}

} // namespace kt::cli
