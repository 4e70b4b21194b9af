// kt7301: the command-line front end. Each subcommand lives in its own file
// and is listed once in the table below; the options every board subcommand
// shares are declared in common_options.cpp.

#include "cli/exit_codes.h"
#include "cli/subcommand.h"

#include <CLI/CLI.hpp>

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

} // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"kt7301: writes, reads and programs KT7301/KT7302 meter boards from a shell.\n"
                 "Exit codes: 0 success, 1 the device side failed, 2 usage or field error "
                 "(nothing sent), 3 a port, counter file, log or database could not be opened.",
                 "kt7301"};
    app.require_subcommand(1);
    app.fallthrough(false);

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
