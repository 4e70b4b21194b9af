/*
 * Runs the doctor's checks on the meter's serial port and formats their result lines.
 * CheckSerialSetup goes from the basic to the specific: the port is present, this user may open
 * it, no other program holds it, ModemManager and brltty leave it alone, and the driver keeps the
 * line settings. A missing port ends the run early, and the settings are tried only when access is
 * granted and no holder was found. The system is reached partly through SerialSetupEnvironment,
 * whose look-up functions may be left empty. Messages use the device name, while file access goes
 * through the path mapped by its roots.
 */
#include "setup/serial_setup_checks.h"

#include "ports/node_access.h"
#include "ports/serial/serial_port_name.h"
#include "ports/serial/termios_settings.h"
#include "ports/unique_fd.h"
#include "setup/brltty_check.h"
#include "setup/device_access.h"
#include "setup/modem_manager_check.h"
#include "setup/serial_port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kt::setup {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link whose target is gone counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string brlttyWhat(const std::string& device) {
    return "brltty leaves " + device + " alone";
}

// The list is empty when udev gave no facts or the port is not on USB, and otherwise holds one
// chip: "0403" and "6001" become {0x0403, 0x6001}.
std::vector<UsbChipId> usbChipsOf(const std::optional<SerialDeviceFacts>& facts) {
    if (!facts || facts->usbVendorId.empty())
        return {};
    const auto id = [](const std::string& text) {
        return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    };
    return {{id(facts->usbVendorId), id(facts->usbProductId)}};
}

// Both fields stay empty when the name is not shared; the caller tests `names` for that.
struct SharedName {
    std::string count; ///< how many ports claim it
    std::string names; ///< "/dev/serial/by-path/... (/dev/ttyUSB1) or ..."
};

// Identical cables without a serial number claim one by-id name, whose link
// reaches only one of them: the ports that claim `device`, each by the name
// to give instead, when more than one does.
SharedName portsSharingTheName(const std::string& device, const SerialSetupEnvironment& env) {
    SharedName shared;
    // Without a device list there is nothing to compare, so no sharing is reported.
    if (!env.udevDevices)
        return shared;
    std::vector<SerialDeviceFacts> ports;
    for (auto& facts : env.udevDevices())
        if (isRealSerialPort(facts))
            ports.push_back(std::move(facts));
    // The same filter and naming as the port list, so the names offered here are the ones kt7301
    // ports shows. For two cables with one by-id link these are their by-path links, or the node
    // where there is none.
    const auto names = stableSerialNames(ports);
    std::vector<std::string> claiming;
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (std::find(ports[i].links.begin(), ports[i].links.end(), device) != ports[i].links.end())
            claiming.push_back(names[i] + " (" + ports[i].devnode + ")");
    // A single claim is the normal case: the name reaches the one port it stands for.
    if (claiming.size() < 2)
        return shared;
    shared.count = std::to_string(claiming.size());
    for (const auto& one : claiming)
        shared.names += (shared.names.empty() ? "" : " or ") + one;
    return shared;
}

// Sets the meter's line settings on the port, reads back what the driver kept and compares. It
// really changes the port for a moment, so the caller must first make sure that no other program
// is known to use it.
SetupCheck lineSettingsCheck(const std::string& device, const std::string& path) {
    SetupCheck check{
        "line settings on " + device + " (2400 baud, 7 data bits, odd parity)", false, {}};
    // O_NOCTTY keeps the port from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting for a carrier signal that an optical head may not give.
    ports::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        check.detail = "cannot open " + device + ": " + std::strerror(errno);
        return check;
    }
    termios before{};
    // This also sorts out character devices that are no terminals, for which tcgetattr fails. The
    // settings read here are the base for the wanted ones and the state to restore.
    if (::tcgetattr(fd.get(), &before) != 0) {
        check.detail = device + " is not a serial device (" + std::strerror(errno) +
                       "): give --serial the meter's port, see kt7301 ports";
        return check;
    }
    const termios wanted = ports::serial::serialLineTermios(before);
    termios after{};
    // tcsetattr reports success when it could make any of the changes, so success alone proves
    // little. Reading the settings back shows which of them the driver kept.
    if (::tcsetattr(fd.get(), TCSANOW, &wanted) != 0 || ::tcgetattr(fd.get(), &after) != 0) {
        check.detail = "the driver refused the settings: " + std::string(std::strerror(errno));
        return check;
    }
    // Leave the port as it was found; the programs set it again when they open it.
    ::tcsetattr(fd.get(), TCSANOW, &before);
    const std::string refused = lineSettingsRefused(after);
    if (!refused.empty()) {
        check.detail = "the driver does not keep " + refused +
                       ": this adapter cannot talk to the meter; use one whose driver supports "
                       "7 data bits with parity";
        return check;
    }
    check.ok = true;
    check.detail = "accepted by the driver";
    return check;
}

// Another user's processes (ModemManager runs as root) cannot be looked into
// without their rights: "no one" is said only of what could be seen.
SetupCheck inUseCheck(const std::string& device, const std::vector<DeviceHolder>& holders,
                      std::size_t unseen) {
    SetupCheck check{device + " not in use by another program", holders.empty(), {}};
    if (!holders.empty()) {
        // Every holder is named, but the kill hint gives the first one's process id only.
        check.detail = "open in process " + describeHolders(holders) +
                       ": close that program (or kill " + std::to_string(holders.front().pid) +
                       ") first";
    } else if (unseen == 0) {
        check.detail = "no other process has it open";
    } else {
        // The check still passes, so allPassed is not affected; the warning says that the answer
        // is incomplete.
        check.note = SetupCheck::Note::Warning;
        check.detail = "no process this login can look into has it open; the open files of " +
                       std::to_string(unseen) +
                       " processes of other users cannot be read (sudo kt7301 doctor sees them)";
    }
    return check;
}

} // namespace

// An empty result means that speed, data bits and parity were all kept. A driver that stays at 8
// data bits without parity gives "7 data bits, odd parity". Other settings are not compared.
std::string lineSettingsRefused(const termios& kept) {
    std::string refused;
    const auto add = [&refused](const char* what) {
        refused += (refused.empty() ? "" : ", ") + std::string(what);
    };
    if (::cfgetospeed(&kept) != B2400 || ::cfgetispeed(&kept) != B2400)
        add("2400 baud");
    // The size is a field of several bits and must be masked and compared whole: on common Linux
    // platforms CS8 (0x30) contains the bit of CS7 (0x20), so testing that bit alone would accept
    // 8 data bits.
    if ((kept.c_cflag & CSIZE) != CS7)
        add("7 data bits");
    // Odd parity needs both flags: PARENB without PARODD is even parity, and PARODD without PARENB
    // has no parity at all.
    if ((kept.c_cflag & PARENB) == 0 || (kept.c_cflag & PARODD) == 0)
        add("odd parity");
    return refused;
}

SerialSetupEnvironment SerialSetupEnvironment::real() {
    // The values are given by position, so their order must follow the order of the struct's
    // members.
    return {SystemRoots{}, ports::LoginIdentity::current(),
            [](const std::string& path) { return serialDeviceFromUdev(path); },
            [] { return serialDevicesFromUdev(); }};
}

std::vector<SetupCheck> CheckSerialSetup(const std::string& serialName,
                                         const SerialSetupEnvironment& env) {
    std::vector<SetupCheck> checks;
    const std::string device =
        ports::serial::serialDevicePath(ports::serial::commPortName(serialName));
    const std::string path = env.roots.map(device);
    // An empty device name is ruled out first, so that the mapped path of an empty name is not
    // taken for a port.
    const bool present = !device.empty() && exists(path);
    // No facts is a normal outcome: the port may be absent, the look-up function empty or the
    // device unknown to udev. The checks below must cope with that.
    const auto facts = present && env.udevFacts ? env.udevFacts(path) : std::nullopt;

    SetupCheck found{"serial port " + serialName + " present", present, {}};
    if (!present) {
        found.detail = (device.empty() ? std::string("no name given") : "no device " + device) +
                       ": plug the optical head in, run kt7301 ports and give the name it lists "
                       "with --serial";
    } else if (facts && facts->sysname.rfind("ttyS", 0) == 0 && facts->uartType.value_or(1) == 0) {
        // The node exists, so `ok` was true until here. Only a reported type of 0 fails; a ttyS
        // port whose type is unknown passes, although isRealSerialPort would leave it out of the
        // list. The remaining checks still run.
        found.ok = false;
        found.detail = device + " is a port the kernel reserved with no UART behind it: use a "
                                "USB serial adapter, run kt7301 ports and give the name it lists "
                                "with --serial";
    } else {
        found.detail = facts ? describeSerialPort(*facts) : device;
        if (const auto others = portsSharingTheName(device, env); !others.names.empty()) {
            // A shared name works, so it is a warning and not a failure: the port opened may
            // simply not be the one with the meter.
            found.note = SetupCheck::Note::Warning;
            found.detail += "; " + others.count +
                            " ports claim this name, and it reaches this one only: give --serial "
                            "the name of the one the meter is on: " +
                            others.names;
        }
    }
    checks.push_back(found);
    if (!present) {
        // Only a problem is worth a line here: brltty may be why the port is missing.
        if (auto brltty = brlttyCheck(brlttyWhat(device), env.roots, {}, false); !brltty.ok)
            checks.push_back(brltty);
        return checks;
    }

    const auto access = ports::checkNodeAccess(device, path, env.who, "dialout");
    const std::string& problem = access.problem;
    checks.push_back({"access to " + device, access.mayReadWrite,
                      access.mayReadWrite ? env.who.user + " may read and write it" : problem});

    const auto [holders, unseen] = processesHolding(device, env.roots);
    checks.push_back(inUseCheck(device, holders, unseen));

    checks.push_back(modemManagerCheck(device, facts, env.roots));
    checks.push_back(brlttyCheck(brlttyWhat(device), env.roots, usbChipsOf(facts), true));
    // Trying the settings on a port that another program uses would disturb it.
    if (access.mayReadWrite && holders.empty())
        checks.push_back(lineSettingsCheck(device, path));
    return checks;
}

// Notes do not count: a check that passed with a warning is still a pass, and so is an empty list.
bool allPassed(const std::vector<SetupCheck>& checks) {
    return std::all_of(checks.begin(), checks.end(), [](const SetupCheck& c) { return c.ok; });
}

std::string checkMark(const SetupCheck& check) {
    // A failure comes before any note, since a note has meaning only on a check that passed.
    if (!check.ok)
        return "FAIL";
    switch (check.note) {
    case SetupCheck::Note::Info:
        return "info";
    case SetupCheck::Note::Warning:
        return "warn";
    case SetupCheck::Note::None:
        break;
    }
    return "ok";
}

std::string checkLine(const SetupCheck& check) {
    std::string mark = checkMark(check);
    // Padding to six characters lines up the texts: "FAIL" gets two blanks, "ok" four. A mark of
    // six or more characters would lose its gap or be cut.
    mark.resize(6, ' ');
    return mark + check.what + ": " + check.detail;
}

} // namespace kt::setup
