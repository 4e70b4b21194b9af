#include "cli/board_operation.h"

#include "cli/board_result.h"
#include "cli/exit_codes.h"
#include "production/verify_rules.h"

#include <algorithm>
#include <chrono>

namespace kt::cli {

namespace {

// The steps themselves; a stop signal leaves them by BoardSession::Interrupted.
void runSteps(BoardSession& session, const BoardSteps& steps, nlohmann::json& result,
              std::string& error) {
    if (steps.write) {
        result["id_sys"] = steps.write->text(programming::WriteField::IdSys);
        result["image"] = ImageJson(session.write(*steps.write));
    }
    if (steps.settleMs > 0)
        session.settle(steps.settleMs);
    if (steps.read) {
        const auto meterString = session.read(steps.optical);
        const auto fields = meterString ? readout::DecodeReadout(*meterString) : std::nullopt;
        if (fields) {
            result["read"] = ReadJson(*meterString, *fields);
            if (steps.verify && steps.write) {
                const auto verify = production::Verify(*steps.write, *fields);
                result["verify"] = VerifyJson(verify);
                if (!verify.ok) {
                    error = "verify failed:";
                    for (const auto& m : verify.mismatches)
                        error += " " + m.field;
                }
            }
        } else {
            result["read"] = nullptr;
            error = "Error reading from device! (no 75-character string without line errors in " +
                    std::to_string(readout::PollingCycles) + " read cycles)";
            if (steps.verify)
                result["verify"] = {{"ok", false}, {"mismatches", nlohmann::json::array()}};
        }
    }
}

} // namespace

BoardOutcome RunBoard(BoardSession& session, const BoardSteps& steps) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t waitsBefore = session.designedWaitsMs();
    nlohmann::json result = {{"operation", steps.operation}, {"ok", true}};
    std::string error;
    int interruptedBy = 0;
    try {
        runSteps(session, steps, result, error);
    } catch (const BoardSession::Interrupted& stop) {
        interruptedBy = stop.signal;
    }

    // Lost port writes explain whatever else went wrong, so their reason comes first.
    if (const auto lost = session.portFailure(); !lost.empty())
        error = "port writes were lost: " + lost;
    if (interruptedBy != 0)
        error = "interrupted by " + process::StopSignals::name(interruptedBy) +
                (error.empty() ? std::string() : " (" + error + ")");

    result["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    result["waits_ms"] = session.designedWaitsMs() - waitsBefore;
    int exitCode = ExitSuccess;
    if (!error.empty()) {
        result["ok"] = false;
        result["error"] = error;
        exitCode =
            interruptedBy != 0 ? process::StopSignals::exitCode(interruptedBy) : ExitDeviceFailed;
    }
    // The board's outcome stands (its number is spent when it passed); a trace
    // that could not be written whole goes beside it and makes the exit code 3,
    // so that a cut trace never ends in success.
    if (const auto trace = session.traceFailure(); !trace.empty()) {
        result["trace_error"] = trace;
        if (interruptedBy == 0)
            exitCode = std::max(exitCode, int{ExitCannotOpen});
    }
    return {std::move(result), exitCode};
}

void FailOutcome(BoardOutcome& outcome, int code, const std::string& why) {
    auto& result = outcome.result;
    const auto previous = result.find("error");
    result["error"] = previous != result.end() && previous->is_string()
                          ? previous->get<std::string>() + "; " + why
                          : why;
    result["ok"] = false;
    if (outcome.exitCode <= ExitCannotOpen)
        outcome.exitCode = std::max(outcome.exitCode, code);
}

bool RecordOutcome(BoardOutcome& outcome, production::BoardRecorder* recorder,
                   const nlohmann::json& record) {
    std::string error;
    if (!recorder)
        return true;
    if (!recorder->record(record, error)) {
        FailOutcome(outcome, ExitCannotOpen, "the record could not be stored: " + error);
        return false;
    }
    // The record stands, so the board's outcome does too; a lost copy goes
    // beside it, as a cut trace does, and makes the exit code 3.
    if (const auto lost = recorder->lostCopy(); !lost.empty()) {
        outcome.result["copy_error"] = "the record is stored, but its copy in " + lost;
        if (outcome.exitCode <= ExitCannotOpen)
            outcome.exitCode = std::max(outcome.exitCode, int{ExitCannotOpen});
    }
    return true;
}

} // namespace kt::cli
