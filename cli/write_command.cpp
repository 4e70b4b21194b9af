// kt7301 write: one Write from the field options.

#include "cli/board_operation.h"
#include "cli/board_result.h"
#include "cli/exit_codes.h"
#include "cli/field_options.h"
#include "cli/subcommand.h"
#include "process/stop_signals.h"

#include <CLI/CLI.hpp>

namespace kt::cli {

namespace {
struct WriteOptions {
    CommonOptions common;
    FieldOptions fields;
};
} // namespace

Run declareWrite(CLI::App& sub) {
    auto options = std::make_shared<WriteOptions>();
    addCommonOptions(sub, options->common);
    addFieldOptions(sub, options->fields);
    return [options]() -> int {
        std::string error;
        const auto settings = resolveCommonOptions(options->common, error);
        if (!settings)
            return Fail(ExitUsage, error);
        const auto values = checkedFieldValues(options->fields, error);
        if (!values)
            return Fail(ExitUsage, error);
        std::unique_ptr<production::BoardRecorder> log;
        if (!OpenRecorder(options->common.log, log, error))
            return Fail(ExitCannotOpen, error);
        auto session =
            BoardSession::open(*settings, false, error, process::StopSignals::installed());
        if (!session)
            return Fail(ExitCannotOpen, error);

        auto outcome = RunBoard(*session, {.operation = "write", .write = &*values});
        RecordOutcome(
            outcome, log.get(),
            LogRecord(outcome.result, *settings, session->busName(), &*values, outcome.exitCode));
        PrintResult(outcome.result, options->common.json);
        if (!outcome.result.value("ok", false))
            Fail(outcome.exitCode, outcome.result.value("error", ""));
        return outcome.exitCode;
    };
}

} // namespace kt::cli
