/*
 * Judges whether ModemManager will disturb the meter's serial port and words the cure.
 * modemManagerCheck settles the cases in order: not installed, port marked as ignored, policy
 * unknown, policy that probes, policy that holds back. The first that applies decides, and the
 * later ones count on the earlier having been ruled out. remedy builds the advice from the udev
 * facts of the port and from whether the package's rule is installed.
 */
#include "setup/modem_manager_check.h"

#include "setup/running_process.h"
#include "setup/udev_rules.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kt::setup {

namespace {

// Returns the first match as the running system names it, without the roots prefix, so it can go
// straight into a message.
std::optional<std::string> installedRule(const SystemRoots& roots) {
    std::error_code ec;
    for (const auto& dir : SystemRoots::udevRuleDirs()) {
        const std::string path = dir + "/" + kModemManagerUdevRule;
        if (std::filesystem::is_regular_file(roots.installed(path), ec))
            return path;
    }
    return std::nullopt;
}

std::optional<UsbChipId> chipOf(const std::optional<SerialDeviceFacts>& facts) {
    // A port without a USB vendor id, such as a built-in one, has no chip, and remedy then skips
    // the steps that depend on one.
    if (!facts || facts->usbVendorId.empty())
        return std::nullopt;
    // udev gives the ids as hex digits without a prefix, hence base 16: "0403" becomes 0x0403,
    // which is 1027.
    const auto id = [](const std::string& text) {
        return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
    };
    return UsbChipId{id(facts->usbVendorId), id(facts->usbProductId)};
}

// The kernel's name of the port, which is what KERNEL matches: udev's, else
// the name of the node a link such as /dev/serial/by-id/... leads to (udev's
// links lead there in one step, "../../ttyUSB0"); never the link's own name,
// which no rule sees as KERNEL.
std::string kernelName(const std::optional<SerialDeviceFacts>& facts, const std::string& device,
                       const SystemRoots& roots) {
    if (facts && !facts->sysname.empty())
        return facts->sysname;
    if (facts && !facts->devnode.empty())
        return std::filesystem::path(facts->devnode).filename().string();
    std::error_code ec;
    const std::filesystem::path link = roots.map(device);
    // A device that is not a link keeps its own name, /dev/ttyS0 giving ttyS0; a link whose target
    // is ../../ttyUSB0 gives ttyUSB0.
    std::filesystem::path node = device;
    if (std::filesystem::is_symlink(link, ec))
        if (auto target = std::filesystem::read_symlink(link, ec); !ec)
            node = target;
    return node.filename().string();
}

// A rule that matches this port alone, by the ids udev's usb_id gives a
// USB serial port; a built-in port by its kernel name.
std::string ignoreRule(const std::optional<SerialDeviceFacts>& facts, const std::string& device,
                       const SystemRoots& roots) {
    // For vendor 0403, product 6001 and serial AB12 the rule tests the tty subsystem, both ids and
    // the serial, then sets the ignore mark. The serial is left out when the adapter has none, as
    // an empty value would be compared literally.
    std::string match = "SUBSYSTEM==\"tty\", ";
    if (facts && !facts->usbVendorId.empty()) {
        match += "ENV{ID_VENDOR_ID}==\"" + facts->usbVendorId + "\", ENV{ID_MODEL_ID}==\"" +
                 facts->usbProductId + "\", ";
        if (!facts->usbSerial.empty())
            match += "ENV{ID_SERIAL_SHORT}==\"" + facts->usbSerial + "\", ";
    } else {
        match += "KERNEL==\"" + kernelName(facts, device, roots) + "\", ";
    }
    return match + "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

std::string remedy(const std::optional<SerialDeviceFacts>& facts, const std::string& device,
                   const SystemRoots& roots) {
    const auto rule = installedRule(roots);
    const auto chip = chipOf(facts);
    // The caller has already found the port unmarked. If the installed rule nevertheless covers
    // this chip, writing another rule is pointless: udev only has to apply the one it has.
    if (rule && chip) {
        const auto matches = usbRuleMatches(roots, "kt7301-modemmanager");
        if (std::any_of(matches.begin(), matches.end(),
                        [&](const UsbRuleMatch& m) { return m.matches(*chip); }))
            return "udev has not applied " + *rule +
                   " to this port yet: sudo udevadm control --reload-rules && sudo udevadm "
                   "trigger --subsystem-match=tty, or plug the adapter in again";
    }
    // The rule is wrapped in single quotes for the shell because it contains double quotes itself.
    std::string text = "mark the port ignored with a udev rule: echo '" +
                       ignoreRule(facts, device, roots) +
                       "' | sudo tee /etc/udev/rules.d/61-kt7301-serial.rules && sudo udevadm "
                       "control --reload-rules, then plug the adapter in again";
    // Mentioned only for a USB chip, as the package's rule is about those and would not help a
    // built-in port.
    if (chip && !rule)
        text += std::string(" (the package's /usr/lib/udev/rules.d/") + kModemManagerUdevRule +
                " does so for the common USB serial chips; it is not installed here)";
    return text + "; or, with no modem in use: sudo systemctl disable --now ModemManager";
}

// Any name outside this list, including an unknown one, counts as a policy that probes, so a
// doubtful case fails and is not passed over.
bool probesNoPlainSerialAdapter(const std::string& policy) {
    static constexpr std::array<const char*, 4> careful{"strict", "paranoid", "allowlist-only",
                                                        "whitelist-only"};
    return std::find(careful.begin(), careful.end(), policy) != careful.end();
}

} // namespace

SetupCheck modemManagerCheck(const std::string& device,
                             const std::optional<SerialDeviceFacts>& facts,
                             const SystemRoots& roots) {
    SetupCheck check{"ModemManager leaves " + device + " alone", true, {}};
    const auto running = processesNamed(roots, "ModemManager");
    std::error_code ec;
    // A running process proves it is installed even when the program is at neither path, so all
    // three signs must be absent.
    if (running.empty() &&
        !std::filesystem::exists(roots.installed("/usr/sbin/ModemManager"), ec) &&
        !std::filesystem::exists(roots.installed("/sbin/ModemManager"), ec)) {
        check.detail = "ModemManager is not installed";
        return check;
    }
    // The udev mark settles the matter under any policy, so the command line need not be readable.
    if (facts && facts->modemManagerIgnores) {
        check.detail = "installed, and udev marks the port ID_MM_DEVICE_IGNORE";
        return check;
    }
    // The empty test has to come first, since front() on an empty list is undefined. The first
    // process found stands for ModemManager from here on.
    if (running.empty() || !running.front().arguments) {
        check.note = SetupCheck::Note::Warning;
        check.detail = std::string(running.empty() ? "installed but not running now"
                                                   : "running, but its command line cannot be "
                                                     "read") +
                       ", so its filter policy is unknown; with any but the strict one it probes "
                       "serial ports with modem commands, which the meter does not expect: " +
                       remedy(facts, device, roots);
        return check;
    }
    // A command line without the option is taken as strict. With --filter-policy=default the value
    // is default, which is not among the careful ones, and the check fails.
    const std::string policy =
        optionValue(*running.front().arguments, "--filter-policy").value_or("strict");
    const std::string runs = "ModemManager (process " + std::to_string(running.front().pid) +
                             ") runs with filter policy " + policy;
    if (!probesNoPlainSerialAdapter(policy)) {
        check.ok = false;
        check.detail = runs +
                       ", which probes serial ports with modem commands while the meter "
                       "sends: " +
                       remedy(facts, device, roots);
    } else if (facts && facts->driver == "cdc_acm") {
        // Even a careful policy leaves this driver's ports open to probing, so the line warns but
        // ok stays true.
        check.note = SetupCheck::Note::Warning;
        check.detail = runs +
                       ", which still probes an ACM port that says it speaks modem "
                       "commands: " +
                       remedy(facts, device, roots);
    } else {
        check.note = SetupCheck::Note::Info;
        check.detail = runs + ", which does not probe plain USB serial adapters";
    }
    return check;
}

} // namespace kt::setup
