// kt7301 doctor: checks the setup that --bus, --port and --serial describe,
// one line per check, each fine or the problem with the step that fixes it.

#include "cli/common_options.h"
#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "ports/ftdi/libftdi_device.h"
#include "ports/group_database.h"
#include "setup/bus_inventory.h"
#include "setup/bus_setup_checks.h"
#include "setup/port_inventory.h"
#include "setup/serial_port_list.h"
#include "setup/serial_setup_checks.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace kt::cli {

namespace {

// The same defaults as the board subcommands: doctor checks what they would open.
struct DoctorOptions {
    std::string bus = CommonOptions{}.bus;
    std::string port = CommonOptions{}.port;
    std::string serial = CommonOptions{}.serial;
    bool json = false;
};

nlohmann::json checksJson(const std::vector<setup::SetupCheck>& checks) {
    auto list = nlohmann::json::array();
    for (const auto& check : checks)
        list.push_back({{"what", check.what},
                        {"ok", check.ok},
                        {"level", setup::checkMark(check)},
                        {"detail", check.detail}});
    return list;
}

} // namespace

Run declareDoctor(CLI::App& sub) {
    auto options = std::make_shared<DoctorOptions>();
    sub.add_option("--bus", options->bus, "The bus to check, as the board subcommands take it")
        ->option_text("BUS")
        ->capture_default_str();
    sub.add_option("--port", options->port, "The parallel port address to check")
        ->option_text("ADDR")
        ->capture_default_str();
    sub.add_option("--serial", options->serial,
                   "The meter's serial port to check, as --serial of the board subcommands")
        ->option_text("NAME")
        ->capture_default_str();
    sub.add_flag("--json", options->json, "A JSON array of the checks on stdout");
    sub.footer(
        "Exit codes: 0 every check passed (info and warn lines pass), 1 at least one FAILed.");
    return [options]() -> int {
        // The board subcommands' own rules for --bus and --port.
        CommonOptions common;
        common.bus = options->bus;
        common.port = options->port;
        common.serial = options->serial;
        std::string error;
        const auto settings = resolveCommonOptions(common, error);
        if (!settings) {
            std::cerr << "kt7301: " << error << '\n';
            return ExitUsage;
        }
        ports::ftdi::LibftdiDevice ftdi;
        std::vector<setup::SetupCheck> checks = setup::CheckBusSetup(
            settings->hardware.bus, settings->portAddress, setup::SystemRoots{},
            ports::LoginIdentity::current(), ftdi,
            setup::meterPortChip(settings->serialName, "--serial " + options->serial));
        const auto serial =
            setup::CheckSerialSetup(options->serial, setup::SerialSetupEnvironment::real());
        checks.insert(checks.end(), serial.begin(), serial.end());

        if (options->json) {
            std::cout << checksJson(checks).dump(2) << '\n';
        } else {
            for (const auto& check : checks)
                std::cout << setup::checkLine(check) << '\n';
        }
        return setup::allPassed(checks) ? ExitSuccess : ExitDeviceFailed;
    };
}

} // namespace kt::cli
