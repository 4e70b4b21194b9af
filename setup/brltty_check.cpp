#include "setup/brltty_check.h"

#include "setup/running_process.h"

#include <algorithm>

namespace kt::setup {

namespace {

constexpr const char* Remedy =
    "with no braille display in use, sudo apt-get purge brltty (or sudo systemctl mask "
    "brltty-udev.service brltty.service), then plug the adapter in again";

// A link counts as it is: systemd's "wants" links are what enable a unit.
bool anyInstalled(const SystemRoots& roots, std::initializer_list<std::string> paths) {
    std::error_code ec;
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return std::filesystem::exists(std::filesystem::symlink_status(roots.installed(path), ec));
    });
}

bool programInstalled(const SystemRoots& roots) {
    std::error_code ec;
    const auto& dirs = SystemRoots::programDirs();
    return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
        return std::filesystem::exists(roots.installed(dir + "/brltty"), ec);
    });
}

// The first of brltty's rules that claims one of `chips`; with no chip known,
// the first that claims any USB chip.
const UsbRuleMatch* claimingRule(const std::vector<UsbRuleMatch>& rules,
                                 const std::vector<UsbChipId>& chips, UsbChipId& claimed) {
    for (const auto& rule : rules) {
        if (chips.empty())
            return &rule;
        for (const auto& chip : chips)
            if (rule.matches(chip)) {
                claimed = chip;
                return &rule;
            }
    }
    return nullptr;
}

} // namespace

SetupCheck brlttyCheck(const std::string& what, const SystemRoots& roots,
                       const std::vector<UsbChipId>& chips, bool deviceFound) {
    SetupCheck check{what, true, {}};
    const auto running = processesNamed(roots, "brltty");
    const bool service = anyInstalled(roots, {"/usr/lib/systemd/system/brltty.service",
                                              "/lib/systemd/system/brltty.service",
                                              "/etc/systemd/system/brltty.service"});
    if (!programInstalled(roots) && !service && running.empty()) {
        check.detail = "brltty is not installed";
        return check;
    }
    if (deviceFound && chips.empty()) {
        check.detail = "installed; it claims USB devices only, and no USB chip is known behind "
                       "this port";
        return check;
    }

    const auto rules = usbRuleMatches(roots, "brltty");
    UsbChipId claimed;
    if (const auto* rule = claimingRule(rules, chips, claimed)) {
        check.ok = false;
        check.detail =
            (chips.empty() ? "brltty's udev rules claim USB serial chips (" + rule->where() + ")"
                           : "brltty's udev rules claim USB chip " + usbChipName(claimed) + " (" +
                                 rule->where() + ")") +
            (deviceFound ? std::string() : " and may have taken the adapter away") + ": " + Remedy;
        return check;
    }

    const std::string chipText =
        chips.empty() ? std::string("USB serial chips") : "USB chip " + usbChipName(chips.front());
    const std::string rulesSay = rules.empty()
                                     ? "installed; it has no udev rules for USB devices"
                                     : "installed; its udev rules do not name " + chipText;
    if (!running.empty()) {
        const std::string process =
            "brltty runs as a service (process " + std::to_string(running.front().pid) + ")";
        if (!deviceFound) {
            check.ok = false;
            check.detail = process +
                           ", looks for braille displays on USB and may have taken the adapter: " +
                           "with no braille display in use, sudo systemctl disable --now "
                           "brltty.service, then plug the adapter in again";
        } else {
            check.note = SetupCheck::Note::Warning;
            check.detail = rulesSay + "; " + process +
                           " and may take a USB serial chip it takes for a braille display when "
                           "it starts: with no braille display in use, sudo systemctl disable "
                           "--now brltty.service";
        }
        return check;
    }
    if (anyInstalled(roots, {"/etc/systemd/system/multi-user.target.wants/brltty.service",
                             "/etc/systemd/system/graphical.target.wants/brltty.service"})) {
        check.note = SetupCheck::Note::Warning;
        check.detail = rulesSay +
                       "; brltty.service is not running now but starts at boot and may then "
                       "take a USB serial chip it takes for a braille display: with no braille "
                       "display in use, sudo systemctl disable brltty.service";
        return check;
    }
    check.detail = rulesSay;
    return check;
}

} // namespace kt::setup
