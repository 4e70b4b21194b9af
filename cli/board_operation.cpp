#include "cli/board_operation.h"

#include "cli/board_report.h"
#include "cli/exit_codes.h"
#include "production/verify_rules.h"

#include <algorithm>
#include <chrono>

namespace kt::cli {

BoardOutcome RunBoard(BoardSession& session, const BoardSteps& steps) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t waitsBefore = session.designedWaitsMs();
    nlohmann::json result = {{"operation", steps.operation}, {"ok", true}};
    std::string error;

    if (steps.write) {
        result["id_sys"] = steps.write->text(WriteField::IdSys);
        result["image"] = ImageJson(session.write(*steps.write));
    }
    if (steps.settleMs > 0)
        session.settle(steps.settleMs);
    if (steps.read) {
        const auto meterString = session.read(steps.optical);
        const auto fields = meterString ? DecodeReadout(*meterString) : std::nullopt;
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

    // Lost port writes explain whatever else went wrong, so their reason comes first.
    if (const auto lost = session.portFailure(); !lost.empty())
        error = "port writes were lost: " + lost;

    // The board's outcome stands (its number is spent when it passed); the
    // trace's failure goes beside it, and into the exit code (WithTraceOutcome).
    if (const auto trace = session.traceFailure(); !trace.empty())
        result["trace_error"] = trace;

    result["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    result["waits_ms"] = session.designedWaitsMs() - waitsBefore;
    if (!error.empty()) {
        result["ok"] = false;
        result["error"] = error;
        return {std::move(result), ExitDeviceFailed};
    }
    return {std::move(result), ExitSuccess};
}

int WithTraceOutcome(const BoardSession& session, int exitCode) {
    // The trace said why on stderr when it failed, prefixed as every diagnostic.
    return session.traceFailure().empty() ? exitCode : std::max(exitCode, int{ExitCannotOpen});
}

} // namespace kt::cli
