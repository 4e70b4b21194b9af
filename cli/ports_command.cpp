// kt7301 ports: every place a board or a meter can be, with the name the
// options take, and whether this user can open it now.

#include "cli/exit_codes.h"
#include "cli/subcommand.h"
#include "ports/ftdi/libftdi_device.h"
#include "ports/group_database.h"
#include "setup/bus_inventory.h"
#include "setup/port_inventory.h"
#include "setup/serial_port_list.h"
#include "setup/shared_usb_chips.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>

namespace kt::cli {

namespace {

struct PortsOptions {
    bool json = false;
};

nlohmann::json portsJson(const std::vector<setup::PortEntry>& entries) {
    auto list = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json details = nlohmann::json::object();
        for (const auto& [key, value] : entry.details)
            details[key] = value;
        nlohmann::json item = {{"kind", entry.kind},     {"name", entry.name},
                               {"device", entry.device}, {"description", entry.description},
                               {"details", details},     {"usable", entry.usable}};
        if (!entry.usable)
            item["why_not"] = entry.whyNot;
        if (!entry.sameChip.empty())
            item["same_chip"] = entry.sameChip;
        list.push_back(std::move(item));
    }
    return list;
}

// One line per port, the name alone between blanks so that it can be copied
// into --serial, --bus or --port; below it, the other entry that is the same
// USB chip, and the reason it cannot be opened.
void printPorts(const std::vector<setup::PortEntry>& entries) {
    for (const auto& entry : entries) {
        std::cout << entry.kind
                  << std::string(entry.kind.size() < 9 ? 9 - entry.kind.size() : 1, ' ')
                  << entry.name << "  " << entry.description << '\n';
        if (!entry.sameChip.empty())
            std::cout << "         " << entry.sameChip << '\n';
        if (!entry.usable)
            std::cout << "         cannot be opened now: " << entry.whyNot << '\n';
    }
}

} // namespace

Run declarePorts(CLI::App& sub) {
    auto options = std::make_shared<PortsOptions>();
    sub.add_flag("--json", options->json, "A JSON array of the ports on stdout");
    return [options]() -> int {
        std::vector<setup::PortEntry> entries =
            setup::ListParallelPorts(setup::SystemRoots{}, ports::LoginIdentity::current());
        ports::ftdi::LibftdiDevice ftdi;
        std::string ftdiError;
        const auto adapters = setup::ListFtdiAdapters(ftdi, ftdiError);
        if (!ftdiError.empty())
            std::cerr << "kt7301: " << ftdiError << '\n';
        entries.insert(entries.end(), adapters.begin(), adapters.end());
        const auto serial = setup::ListSerialPorts();
        entries.insert(entries.end(), serial.begin(), serial.end());
        setup::markSharedUsbChips(entries);

        if (options->json)
            std::cout << portsJson(entries).dump(2) << '\n';
        else
            printPorts(entries);
        if (entries.empty())
            std::cerr << "kt7301: no ports found\n";
        return ExitSuccess;
    };
}

} // namespace kt::cli
