// kt7301: the command-line front end. Each subcommand lives in its own file
// and is listed once in the table below; the options every board subcommand
// shares are declared in common_options.cpp.

#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "process/standard_descriptors.h"
#include "process/stop_signals.h"
#include "text/quoted_input.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

namespace {

constexpr kt::cli::Subcommand Subcommands[] = {
    {"write", "One Write: the register image from the field options, clocked into the board.",
     kt::cli::declareWrite},
    {"read", "One Read: trigger the meter and catch its 75-character string.",
     kt::cli::declareRead},
    {"program", "Write, wait --settle, Read, and verify what the meter reports.",
     kt::cli::declareProgram},
    {"decode-trace", "Every Write found in a bus trace (.vcd): its ten words and fields.",
     kt::cli::declareDecodeTrace},
    {"db", "The production database of a line of stations: init, report, serve, sync.",
     kt::cli::declareDb},
    {"selftest",
     "With no board attached: drive D0..D3 and read them back, and time the bus's writes.",
     kt::cli::declareSelftest},
    {"job", "Job files: check one before a station runs it (kt7301 program --job FILE).",
     kt::cli::declareJob},
    {"ports", "Every place a board or a meter can be, named as the options take it.",
     kt::cli::declarePorts},
    {"doctor", "Checks the setup that --bus, --port and --serial describe; says how to fix it.",
     kt::cli::declareDoctor},
};

/// A parse error as CLI11 words it, each word of it shortened: a 10,000-character
/// value must not bury the reason it was refused.
std::string withShortWords(const std::string& message) {
    std::string out;
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find_first_of(" \n", start);
        const std::size_t stop = end == std::string::npos ? message.size() : end;
        out += kt::text::QuotedInput(message.substr(start, stop - start));
        if (stop < message.size())
            out += message[stop];
        start = stop + 1;
    }
    return out;
}

/// Everything printed must have reached stdout: a result lost on a full disk
/// is not a success. Makes the exit code at least 3 and says so when not.
int withStdoutChecked(int exitCode) {
    std::cout.flush();
    errno = 0;
    bool written = std::fflush(stdout) == 0 && !std::cout.fail() && !std::ferror(stdout);
    int cause = errno; // 0 when the failure came earlier and only its mark is left
    // A file system may report a failed write only at close.
    if (written && ::close(STDOUT_FILENO) != 0 && errno != EBADF) {
        written = false;
        cause = errno;
    }
    if (written)
        return exitCode;
    std::cerr << "kt7301: standard output could not be written completely"
              << (cause != 0 ? std::string(": ") + std::strerror(cause) : std::string()) << '\n';
    return exitCode < kt::cli::ExitCannotOpen ? int{kt::cli::ExitCannotOpen} : exitCode;
}

int run(int argc, char* argv[]) {
    CLI::App app{"kt7301: writes, reads and programs KT7301/KT7302 meter boards from a shell.\n"
                 "Exit codes: 0 success, 1 the device side failed, 2 usage or field error "
                 "(nothing sent), 3 a port, counter file, log, trace or database could not be "
                 "used, 4 decode-trace: not a bus trace, 129/130/143 stopped by SIGHUP/SIGINT/"
                 "SIGTERM.",
                 "kt7301"};
    app.require_subcommand(1);
    app.fallthrough(false);
    // Before the subcommands are added: they take the parent's.
    app.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        return withShortWords(CLI::FailureMessage::simple(failed, e));
    });

    std::vector<std::pair<CLI::App*, kt::cli::Run>> runs;
    for (const auto& command : Subcommands) {
        auto* sub = app.add_subcommand(std::string(command.name), std::string(command.summary));
        runs.emplace_back(sub, command.declare(*sub));
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help goes to stdout with 0; every other parse error is a usage error.
        const int printed = app.exit(e);
        return printed == 0 ? kt::cli::ExitSuccess : kt::cli::ExitUsage;
    }

    for (const auto& [sub, run] : runs)
        if (sub->parsed())
            return run();
    return kt::cli::ExitUsage;
}

} // namespace

int main(int argc, char* argv[]) {
    kt::process::ReopenClosedStandardDescriptors();
    kt::process::IgnoreBrokenPipes();
    // Stop signals end the work at its next wait, through the normal path:
    // the port left at its designed level, the number given back, the
    // board's line written, the trace closed; then the process dies by the
    // signal, so that a shell loop of runs stops too.
    kt::process::StopSignals stopSignals;
    const int exitCode = withStdoutChecked(run(argc, argv));
    if (const int signal = stopSignals.received(); signal != 0)
        kt::process::StopSignals::dieBy(signal);
    return exitCode;
}
