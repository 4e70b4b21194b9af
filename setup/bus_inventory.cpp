#include "setup/bus_inventory.h"

#include "ports/ftdi/ftdi_chip_list.h"
#include "ports/ftdi/ftdi_messages.h"
#include "ports/node_access.h"
#include "ports/parallel/parport_list.h"

#include <cstdio>

namespace kt::setup {

namespace {

std::string usbId(const ports::ftdi::FtdiListedChip& chip) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", unsigned{chip.vendor}, unsigned{chip.product});
    return text;
}

// The parallel-port driver in front of ppdev (lp while printing), if any.
std::string portHolder(const SystemRoots& roots, unsigned index) {
    const auto active = ports::parallel::readFirstLine(
        roots.procParport() / ("parport" + std::to_string(index)) / "devices" / "active");
    return active && !active->empty() && *active != "none" ? *active : std::string();
}

} // namespace

bool kernelModuleLoaded(const SystemRoots& roots, const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_directory(roots.sys / "module" / name, ec);
}

std::vector<PortEntry> ListParallelPorts(const SystemRoots& roots,
                                         const ports::LoginIdentity& login) {
    std::vector<PortEntry> entries;
    std::error_code ec;
    const auto ports = ports::parallel::listKernelParallelPorts(roots.procParport(), ec);
    std::error_code classEc;
    const bool ppdev = kernelModuleLoaded(roots, "ppdev") ||
                       std::filesystem::is_directory(roots.sys / "class" / "ppdev", classEc);
    for (const auto& port : ports) {
        const std::string kernelName = "parport" + std::to_string(port.index);
        const auto node = roots.dev / kernelName;
        PortEntry entry;
        entry.kind = "parallel";
        entry.name = std::to_string(port.base);
        entry.device = node.string();
        entry.description =
            "parallel port " + kernelName + " at " + ports::parallel::hexAddress(port.base);
        entry.details = {{"base address", ports::parallel::hexAddress(port.base)},
                         {"kernel name", kernelName},
                         {"ppdev", ppdev ? "loaded" : "not loaded"}};
        const auto access = ports::checkNodeAccess(node.string(), node.string(), login, "lp");
        const bool present = access.present;
        if (present)
            entry.details.emplace_back("group", access.groupName);
        const std::string holder = portHolder(roots, port.index);
        if (!holder.empty())
            entry.details.emplace_back("in use by", holder);

        if (port.base > 0xFFFF) {
            entry.whyNot = "its I/O address is beyond the 16 bits --port can give";
        } else if (!ppdev) {
            entry.whyNot = "the ppdev module is not loaded: sudo modprobe ppdev";
        } else if (!present) {
            entry.whyNot = "no device node " + entry.device +
                           ": load ppdev (sudo modprobe ppdev) and let udev create it";
        } else if (!access.mayReadWrite) {
            entry.whyNot = "no permission to open " + entry.device + ": " + access.problem;
        } else if (!holder.empty()) {
            entry.whyNot = "in use by " + holder +
                           (holder.rfind("lp", 0) == 0 ? " (free it: sudo rmmod lp)"
                                                       : " (close the program that holds it)");
        } else {
            entry.usable = true;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<PortEntry> ListFtdiAdapters(ports::ftdi::FtdiDevice& ftdi, std::string& error) {
    error.clear();
    const auto list = listFtdiChips(ftdi);
    if (list.error != 0)
        error = "the USB devices could not be listed (libftdi " + std::to_string(list.error) +
                ": " + list.errorText + "): check that /dev/bus/usb exists";
    std::vector<PortEntry> entries;
    for (const auto& chip : list.chips) {
        PortEntry entry;
        entry.kind = "ftdi";
        entry.name = ftdiBusName(chip, list.chips);
        entry.chip = ftdiChipIdentity(chip);
        entry.description = "FTDI USB adapter, " + ftdiChipSummary(chip);
        entry.details = {
            {"chip", ftdiChipType(chip)}, {"usb id", usbId(chip)}, {"usb location", chip.location}};
        if (chip.stringsResult == 0) {
            entry.details.emplace_back("serial number",
                                       chip.serial.empty() ? "(none)" : chip.serial);
            if (!chip.description.empty())
                entry.details.emplace_back("product", chip.description);
            entry.usable = true;
        } else {
            entry.details.emplace_back("serial number", "(not readable)");
            entry.whyNot = "no permission on its USB device node (libftdi " +
                           std::to_string(chip.stringsResult) + ": " + chip.stringsError +
                           "): " + ports::ftdi::kFtdiPermissionRemedy;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace kt::setup
