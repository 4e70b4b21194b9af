#include "setup/serial_setup_checks.h"

#include "setup/device_access.h"
#include "setup/serial_port_list.h"
#include "ports/serial/serial_port_name.h"
#include "ports/serial/termios_settings.h"
#include "ports/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kt {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string withoutLeadingZeros(const std::string& id) {
    const auto first = id.find_first_not_of('0');
    return first == std::string::npos ? id : id.substr(first);
}

// The first installed one of `programs` under the roots' prefix, or empty.
std::string installed(const SystemRoots& roots, std::initializer_list<const char*> programs) {
    for (const char* program : programs)
        if (exists(roots.files + program))
            return program;
    return {};
}

/// A line of a udev rules file.
struct RuleLine {
    std::string file;
    int number = 0;
    std::string text;
};

// The lines of brltty's udev rules that name the USB chip vendor:product, or
// (no chip known) every line that names a USB product at all.
std::vector<RuleLine> brlttyRulesFor(const SystemRoots& roots, const std::string& vendor,
                                     const std::string& product) {
    std::vector<RuleLine> found;
    for (const char* folder : {"/usr/lib/udev/rules.d", "/lib/udev/rules.d", "/etc/udev/rules.d"}) {
        std::error_code ec;
        for (const auto& file : fs::directory_iterator(roots.files + folder, ec)) {
            const std::string name = file.path().filename().string();
            if (name.find("brltty") == std::string::npos)
                continue;
            std::ifstream in(file.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string text = lower(line);
                if (text.empty() || text.front() == '#')
                    continue;
                const bool namesUsb = text.find("idproduct") != std::string::npos ||
                                      text.find("env{product}") != std::string::npos;
                const bool namesChip =
                    !product.empty() && text.find(lower(product)) != std::string::npos &&
                    (text.find(lower(vendor)) != std::string::npos ||
                     text.find(lower(withoutLeadingZeros(vendor)) + "/") != std::string::npos);
                if (product.empty() ? namesUsb : namesChip)
                    found.push_back({std::string(folder) + "/" + name, number, line});
            }
        }
    }
    return found;
}

std::string udevMatch(const std::optional<SerialDeviceFacts>& facts, const std::string& device) {
    if (facts && !facts->usbVendorId.empty())
        return "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + facts->usbVendorId +
               "\", ATTRS{idProduct}==\"" + facts->usbProductId + "\"";
    return "KERNEL==\"" + fs::path(facts ? facts->devnode : device).filename().string() + "\"";
}

SetupCheck modemManagerCheck(const std::string& device,
                             const std::optional<SerialDeviceFacts>& facts,
                             const SystemRoots& roots) {
    SetupCheck check{"ModemManager leaves " + device + " alone", true, {}};
    if (installed(roots, {"/usr/sbin/ModemManager", "/sbin/ModemManager"}).empty()) {
        check.detail = "ModemManager is not installed";
        return check;
    }
    if (facts && facts->modemManagerIgnores) {
        check.detail = "installed, and udev marks the port ID_MM_DEVICE_IGNORE";
        return check;
    }
    check.ok = false;
    check.detail =
        "ModemManager is installed and may probe the port with modem commands while the meter "
        "sends: mark it ignored with a udev rule: echo '" +
        udevMatch(facts, device) +
        ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/61-kt7301-serial.rules "
        "&& sudo udevadm control --reload-rules, then plug the adapter in again (or, with no "
        "modem in use: sudo systemctl disable --now ModemManager)";
    return check;
}

// brltty's udev rules start it for the USB chips of braille displays, several of
// which are common USB serial chips; it then takes the port away.
SetupCheck brlttyCheck(const std::string& device, bool devicePresent,
                       const std::optional<SerialDeviceFacts>& facts, const SystemRoots& roots) {
    SetupCheck check{"brltty leaves " + device + " alone", true, {}};
    if (installed(roots, {"/usr/bin/brltty", "/bin/brltty", "/usr/sbin/brltty"}).empty()) {
        check.detail = "brltty is not installed";
        return check;
    }
    const bool usb = facts && !facts->usbVendorId.empty();
    if (devicePresent && !usb) {
        check.detail = "installed; it claims USB devices only, and no USB chip is known behind "
                       "this port";
        return check;
    }
    const auto rules = usb ? brlttyRulesFor(roots, facts->usbVendorId, facts->usbProductId)
                           : brlttyRulesFor(roots, {}, {});
    const std::string chip = usb ? facts->usbVendorId + ":" + facts->usbProductId : "";
    if (rules.empty()) {
        check.detail = usb ? "installed; its udev rules do not name USB chip " + chip
                           : "installed; it has no udev rules for USB devices";
        return check;
    }
    const std::string where = rules.front().file + ":" + std::to_string(rules.front().number);
    check.ok = false;
    check.detail =
        (usb ? "brltty's udev rules claim USB chip " + chip + " (" + where + ")"
             : "brltty's udev rules claim USB serial chips (" + where +
                   ") and may have taken the adapter's port away") +
        ": with no braille display in use, sudo apt-get purge brltty (or sudo systemctl mask "
        "brltty-udev.service), then plug the adapter in again";
    return check;
}

SetupCheck lineSettingsCheck(const std::string& device, const std::string& path) {
    SetupCheck check{
        "line settings on " + device + " (2400 baud, 7 data bits, odd parity)", false, {}};
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        check.detail = "cannot open " + device + ": " + std::strerror(errno);
        return check;
    }
    termios before{};
    if (::tcgetattr(fd.get(), &before) != 0) {
        check.detail = device + " is not a serial device (" + std::strerror(errno) +
                       "): give --serial the meter's port, see kt7301 ports";
        return check;
    }
    const termios wanted = serialLineTermios(before);
    termios after{};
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

} // namespace

std::string lineSettingsRefused(const termios& kept) {
    std::string refused;
    const auto add = [&refused](const char* what) {
        refused += (refused.empty() ? "" : ", ") + std::string(what);
    };
    if (::cfgetospeed(&kept) != B2400 || ::cfgetispeed(&kept) != B2400)
        add("2400 baud");
    if ((kept.c_cflag & CSIZE) != CS7)
        add("7 data bits");
    if ((kept.c_cflag & PARENB) == 0 || (kept.c_cflag & PARODD) == 0)
        add("odd parity");
    return refused;
}

SerialSetupEnvironment SerialSetupEnvironment::real() {
    return {SystemRoots{}, LoginIdentity::current(),
            [](const std::string& path) { return serialDeviceFromUdev(path); }};
}

std::vector<SetupCheck> CheckSerialSetup(const std::string& serialName,
                                         const SerialSetupEnvironment& env) {
    std::vector<SetupCheck> checks;
    const std::string device = serialDevicePath(commPortName(serialName));
    const std::string path = env.roots.map(device);
    const bool present = !device.empty() && exists(path);
    const auto facts = present && env.udevFacts ? env.udevFacts(path) : std::nullopt;

    SetupCheck found{"serial port " + serialName + " present", present, {}};
    if (!present) {
        found.detail = (device.empty() ? std::string("no name given") : "no device " + device) +
                       ": plug the optical head in, run kt7301 ports and give the name it lists "
                       "with --serial";
    } else if (facts && facts->sysname.rfind("ttyS", 0) == 0 && facts->uartType.value_or(1) == 0) {
        found.ok = false;
        found.detail = device + " is a port the kernel reserved with no UART behind it: use a "
                                "USB serial adapter, run kt7301 ports and give the name it lists "
                                "with --serial";
    } else {
        found.detail = facts ? describeSerialPort(*facts) : device;
    }
    checks.push_back(found);
    if (!present) {
        // Only a problem is worth a line here: brltty may be why the port is missing.
        if (auto brltty = brlttyCheck(device, false, std::nullopt, env.roots); !brltty.ok)
            checks.push_back(brltty);
        return checks;
    }

    const std::string problem = permissionProblem(device, env.roots, env.who);
    checks.push_back({"access to " + device, problem.empty(),
                      problem.empty() ? env.who.user + " may read and write it" : problem});

    const auto holders = processesHolding(device, env.roots);
    checks.push_back({device + " not in use by another program", holders.empty(),
                      holders.empty() ? "no other process has it open"
                                      : "open in process " + describeHolders(holders) +
                                            ": close that program (or kill " +
                                            std::to_string(holders.front().pid) + ") first"});

    checks.push_back(modemManagerCheck(device, facts, env.roots));
    checks.push_back(brlttyCheck(device, true, facts, env.roots));
    // Trying the settings on a port that another program uses would disturb it.
    if (problem.empty() && holders.empty())
        checks.push_back(lineSettingsCheck(device, path));
    return checks;
}

bool allPassed(const std::vector<SetupCheck>& checks) {
    return std::all_of(checks.begin(), checks.end(), [](const SetupCheck& c) { return c.ok; });
}

std::string checkLine(const SetupCheck& check) {
    return std::string(check.ok ? "ok    " : "FAIL  ") + check.what + ": " + check.detail;
}

} // namespace kt
