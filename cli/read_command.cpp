// kt7301 read: one Read.

#include "cli/board_operation.h"
#include "cli/board_result.h"
#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "process/stop_signals.h"

#include <CLI/CLI.hpp>

namespace kt::cli {

namespace {
struct ReadOptions {
    CommonOptions common;
    bool optical = false;
};
} // namespace

Run declareRead(CLI::App& sub) {
    auto options = std::make_shared<ReadOptions>();
    addCommonOptions(sub, options->common);
    sub.add_flag("--optical", options->optical,
                 "Press nothing: wait for the meter to send by itself (optical link)");
    return [options]() -> int {
        std::string error;
        const auto settings = resolveCommonOptions(options->common, error);
        if (!settings)
            return Fail(ExitUsage, error);
        std::unique_ptr<production::BoardRecorder> log;
        if (!OpenRecorder(options->common.log, log, error))
            return Fail(ExitCannotOpen, error);
        auto session = BoardSession::open(*settings, true, error, process::StopSignals::installed(),
                                          options->optical);
        if (!session)
            return Fail(ExitCannotOpen, error);

        auto outcome =
            RunBoard(*session, {.operation = "read", .read = true, .optical = options->optical});
        RecordOutcome(
            outcome, log.get(),
            LogRecord(outcome.result, *settings, session->busName(), nullptr, outcome.exitCode));
        PrintResult(outcome.result, options->common.json);
        if (!outcome.result.value("ok", false))
            Fail(outcome.exitCode, outcome.result.value("error", ""));
        return outcome.exitCode;
    };
}

} // namespace kt::cli
