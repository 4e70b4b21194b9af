/*
 * Turns the state of the board's bus into a list of pass or fail lines, a failing one carrying the
 * step that mends it. CheckBusSetup chooses by bus kind; for auto it runs the detection first and
 * then checks the bus that was found, or both kinds when there was none. checkParallel and
 * checkFtdi append to one shared vector, so the order of their push_back calls is the order of the
 * result. Kernel and udev files are looked up through SystemRoots, while adapters come from the
 * FTDI device passed in. The remedies are text only: no module is loaded and no rule is installed
 * here.
 */
#include "setup/bus_setup_checks.h"

#include "hardware/bus_detection.h"
#include "hardware/ftdi_chip_choice.h"
#include "ports/ftdi/ftdi_chip_list.h"
#include "ports/ftdi/ftdi_messages.h"
#include "ports/node_access.h"
#include "ports/parallel/parport_list.h"
#include "setup/brltty_check.h"
#include "setup/login_access.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

namespace kt::setup {

namespace {

// A file that does not open gives an empty string, because the iterator over a failed stream is at
// its end at once. ruleGroup then finds no group and checkFtdi falls back to plugdev.
std::string readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes from the kernel's support to the port at the address, then ppdev, the device node, its
// group, access and the driver holding it. The later steps need the port's index, so they are left
// out when no port has this address.
void checkParallel(std::uint16_t address, const SystemRoots& roots,
                   const ports::LoginIdentity& login, std::vector<SetupCheck>& checks) {
    const std::string where = ports::parallel::hexAddress(address);
    std::error_code ec;
    // Either sign is enough: the module by its name, or the parport directory being there. The
    // error_code overload makes a missing directory read as false where the other one could throw.
    const bool support = kernelModuleLoaded(roots, "parport_pc") ||
                         std::filesystem::is_directory(roots.procParport(), ec);
    checks.push_back({"kernel module parport_pc loaded", support,
                      support ? "parallel-port support is loaded"
                              : "not loaded: sudo modprobe parport_pc (to load it at every boot, "
                                "add parport_pc to /etc/modules)"});

    const auto ports = ports::parallel::listKernelParallelPorts(roots.procParport(), ec);
    // The port is matched on its base address alone; its index is only known from the entry found,
    // and it names the node and the proc directory further down.
    const auto match =
        std::find_if(ports.begin(), ports.end(), [&](const ports::parallel::KernelParallelPort& p) {
            return p.base == address;
        });
    SetupCheck present{"parallel port at " + where + " present", match != ports.end(), {}};
    if (present.ok) {
        present.detail = "parport" + std::to_string(match->index);
    } else if (ports.empty()) {
        present.detail = "the kernel lists no parallel port: this PC may have none (use an FTDI "
                         "USB adapter: --bus ftdi), it may be off in the firmware setup, or "
                         "parport_pc is not loaded";
    } else {
        // Shows each port in hex and as the decimal number that --port takes: a base of 888 is
        // listed as 0x378 with --port 888.
        std::string known;
        for (const auto& p : ports)
            known += (known.empty() ? "" : ", ") + ports::parallel::hexAddress(p.base) +
                     " (--port " + std::to_string(p.base) + ")";
        present.detail = "the kernel lists ports at " + known + ": give one of them with --port";
    }
    checks.push_back(present);

    const bool ppdev = kernelModuleLoaded(roots, "ppdev") ||
                       std::filesystem::is_directory(roots.sys / "class" / "ppdev", ec);
    checks.push_back({"kernel module ppdev loaded", ppdev,
                      ppdev ? "ppdev is loaded"
                            : "not loaded: sudo modprobe ppdev (to load it at every boot, add "
                              "ppdev to /etc/modules)"});

    // From here on match may be dereferenced only because this branch returns. With no parportN to
    // examine, the group line falls back to lp and a node pattern, and passes false since no node
    // has been seen to open.
    if (match == ports.end()) {
        checks.push_back(groupMembershipCheck("lp", "/dev/parport*", login, false));
        return;
    }
    const std::string kernelName = "parport" + std::to_string(match->index);
    const auto node = roots.dev / kernelName;
    // The path already contains roots.dev, so the same string serves as the name and as the place
    // to look; probeDeviceAccess passes two different ones.
    const auto access = ports::checkNodeAccess(node.string(), node.string(), login, "lp");
    checks.push_back({"device node " + node.string() + " present", access.present,
                      access.present ? "present"
                                     : "missing: load ppdev (sudo modprobe ppdev) and let udev "
                                       "create it"});
    // Debian's group for /dev/parport*, unless the node is given to another
    // group that may use it (never root's: joining it is no fix).
    const std::string group = access.present && access.groupMayJoin ? access.groupName : "lp";
    // Passing mayReadWrite makes a missing group mere information when the node opens by another
    // way, such as an ACL.
    checks.push_back(groupMembershipCheck(group, node.string(), login, access.mayReadWrite));
    if (access.present)
        checks.push_back(
            {"this login may open " + node.string(), access.mayReadWrite,
             access.mayReadWrite ? "read and write" : "no permission: " + access.problem});
    // A file that gives no line is read as none, so the port then counts as free, just as with an
    // empty line.
    const auto active =
        ports::parallel::readFirstLine(roots.procParport() / kernelName / "devices" / "active")
            .value_or("none");
    const bool free = active.empty() || active == "none";
    // rfind with position 0 is a prefix test: lp and lp0 both lead to the advice to unload the
    // printer driver, any other name to closing the program that holds the port.
    checks.push_back({kernelName + " not held by another driver", free,
                      free ? "free"
                           : "in use by " + active +
                                 (active.rfind("lp", 0) == 0
                                      ? ": free it with sudo rmmod lp (the printer driver)"
                                      : ": close the program that holds it")});
}

// The installed copy of the package's rule, if any, as the running system names it.
std::optional<std::string> installedFtdiRule(const SystemRoots& roots) {
    // The first directory that has the file wins. The path comes back without the roots prefix, so
    // whoever reads the file must pass it through roots.installed again, as checkFtdi does for
    // ruleGroup.
    std::error_code ec;
    for (const auto& dir : SystemRoots::udevRuleDirs())
        if (std::filesystem::is_regular_file(roots.installed(dir + "/" + kFtdiUdevRule), ec))
            return dir + "/" + kFtdiUdevRule;
    return std::nullopt;
}

// The group a rule gives the USB nodes (GROUP="plugdev").
std::optional<std::string> ruleGroup(const std::filesystem::path& rule) {
    // Takes the first assignment in the text, so GROUP="plugdev" gives plugdev. A comparison,
    // GROUP=="plugdev", does not match, since a quote has to follow the first equals sign. The
    // regex is static so that it is compiled once.
    static const std::regex group(R"re(GROUP="([^"]+)")re");
    const std::string text = readWholeFile(rule);
    std::smatch m;
    if (std::regex_search(text, m, group))
        return m[1].str();
    return std::nullopt;
}

// The chips brltty could take: those found, else every chip an open looks for.
std::vector<UsbChipId> brlttyCandidates(const std::vector<ports::ftdi::FtdiListedChip>& found) {
    std::vector<UsbChipId> chips;
    for (const auto& chip : found)
        chips.push_back({chip.vendor, chip.product});
    if (chips.empty())
        for (const auto& id : ports::ftdi::kFtdiUsbIds)
            chips.push_back({id.vendor, id.product});
    return chips;
}

// One listing of the chips feeds every step, so all lines describe the same moment. The choice is
// made twice, with the meter's port protected and without; the difference between the two shows
// whether the meter's cable is what stands in the way.
void checkFtdi(const hardware::BusChoice& bus, const ports::MeterPortChip& meter,
               const SystemRoots& roots, const ports::LoginIdentity& login,
               ports::ftdi::FtdiDevice& ftdi, std::vector<SetupCheck>& checks) {
    const auto list = ports::ftdi::listFtdiChips(ftdi);
    const auto pick = hardware::pickFtdiChip(list, bus, meter);
    const std::string asked = hardware::busChoiceText(bus);
    // Takes no meter, so the meter's cable can be among these chips; they are the ones whose
    // access is judged below.
    const auto matching = hardware::chipsAskedFor(list, bus);
    // The adapter refused only for being the meter's cable is there: the check
    // below says what is wrong with it.
    const auto unguarded = pickFtdiChip(list, bus, ports::MeterPortChip{});
    const auto cable = hardware::meterCableIn(list, meter);
    // Chips are compared by USB location, which two adapters plugged in together cannot share.
    // With a single adapter that is the meter's cable, pick has no chip and unguarded has that
    // one: the adapter counts as present here and the cable check below fails instead.
    const bool onlyTheCable =
        !pick.chip && unguarded.chip && cable && unguarded.chip->location == cable->location;
    SetupCheck present{asked == "ftdi" ? std::string("FTDI USB adapter plugged in")
                                       : "FTDI USB adapter " + asked + " plugged in",
                       pick.chip.has_value() || onlyTheCable,
                       {}};
    if (pick.chip) {
        // Drops whatever the report says before the word ftdi. A report for a picked chip has to
        // contain that word, because substr throws when find returns npos.
        present.detail = pick.report.substr(pick.report.find("ftdi"));
    } else if (onlyTheCable) {
        present.detail = unguarded.name + ", " + ports::ftdi::ftdiChipSummary(*unguarded.chip) +
                         ": the meter's serial cable";
    } else if (list.error != 0 && list.chips.empty()) {
        // Must be tested before the plain empty list: a failed listing leaves no chips either, and
        // plugging an adapter in would not cure it. An error that still left chips in the list is
        // not reported here.
        present.detail = "the USB devices could not be listed (libftdi " +
                         std::to_string(list.error) + ": " + list.errorText +
                         "): check that /dev/bus/usb exists";
    } else if (list.chips.empty()) {
        present.detail = "none found: plug it in and check that `lsusb` lists it (vendor 0403)";
    } else {
        // Chips are there but none was chosen, so the reason given by the choice itself is the
        // detail.
        present.detail = pick.report;
    }
    checks.push_back(present);

    // A chip that is the meter's cable cannot be the bus as well: opening it
    // switches it to bit-bang mode and its serial port goes away.
    if (cable) {
        const std::string name = ports::ftdi::ftdiBusName(*cable, list.chips);
        // What the bus would be if the meter's cable were not left alone.
        const bool ok = !unguarded.chip || unguarded.chip->location != cable->location;
        std::string detail;
        if (ok) {
            detail = "the meter's serial cable " + name + " (" + meter.shownAs + ") is left alone" +
                     (pick.chip ? "; the bus is " + pick.name : std::string());
        } else {
            const bool only = list.chips.size() == 1;
            // Anything short of a certain match changes the wording from "is" to "may be". Reading
            // *meter.chip relies on a cable being found only when the meter's chip is known.
            const bool sure = ports::sameChip(ports::ftdi::ftdiChipIdentity(*cable), *meter.chip) ==
                              ports::SameChip::Yes;
            std::vector<std::string> others;
            for (const auto& chip : list.chips)
                if (chip.location != cable->location)
                    others.push_back("--bus " + ftdiBusName(chip, list.chips));
            std::string fix;
            // Joins the alternatives as a sentence would: three of them give "A, B or C", two give
            // "A or B". The test for the first comes before the test for the last, so a single one
            // gets no separator.
            for (std::size_t i = 0; i < others.size(); ++i)
                fix += (i == 0 ? "" : i + 1 == others.size() ? " or " : ", ") + others[i];
            // The joined list is used up on the right-hand side before fix is overwritten with the
            // whole advice.
            fix = others.empty() ? "Plug a second FTDI adapter in for the board (--bus auto then "
                                   "takes it)"
                                 : "Name the board's own adapter: " + fix;
            detail = (only ? "the only FTDI adapter, " + name + "," : name) +
                     (sure ? " is" : " may be") + " the meter's serial cable (" + meter.shownAs +
                     "): driven as the board's bus it would go to bit-bang mode and its serial "
                     "port would go away. " +
                     fix +
                     ", use the parallel port (--bus ppdev), or read the meter on another "
                     "serial port";
        }
        checks.push_back({"the board's bus is not the meter's serial cable", ok, detail});
    }

    // What decides access is whether the chip's USB node opens; the rule and
    // the group are one way to get there (the desktop seat's uaccess is another).
    const bool opens = !matching.empty() && std::all_of(matching.begin(), matching.end(),
                                                        [](const ports::ftdi::FtdiListedChip& c) {
                                                            // A result of 0 means the chip's strings could be
                                                            // read, which takes an opened USB node, so it serves
                                                            // as the access test. The check for an empty list is
                                                            // needed because all_of is true for no elements.
                                                            return c.stringsResult == 0;
                                                        });
    const auto rule = installedFtdiRule(roots);
    SetupCheck ruleCheck{std::string("udev rule ") + kFtdiUdevRule + " installed", true,
                         rule ? *rule : std::string()};
    if (!rule) {
        const std::string install = std::string("install it as /etc/udev/rules.d/") +
                                    kFtdiUdevRule + " (sudo cp " + "packaging/udev/" +
                                    kFtdiUdevRule + " /etc/udev/rules.d/ && sudo udevadm control " +
                                    "--reload-rules), then plug the adapter in again";
        // A missing rule fails only when access is missing too. Once every matching chip opens,
        // the line stays as information, with the install command kept for other logins.
        ruleCheck.ok = opens;
        ruleCheck.note = opens ? SetupCheck::Note::Info : SetupCheck::Note::None;
        ruleCheck.detail = opens ? "not installed, and the adapter opens without it: nothing to "
                                   "do here (other logins may need it: " +
                                       install + ")"
                                 : "missing: " + install;
    }
    checks.push_back(ruleCheck);
    // The group comes from the installed rule, so a rule edited to name another group is checked
    // against that one. No rule, or a rule without a group, gives plugdev.
    const std::string group =
        (rule ? ruleGroup(roots.installed(*rule)) : std::nullopt).value_or("plugdev");
    checks.push_back(groupMembershipCheck(group, "FTDI adapters' USB device nodes", login, opens));

    // Gives one line per chip asked for, and none when nothing matches. The USB location in the
    // title tells apart adapters that would otherwise read the same.
    for (const auto& chip : matching) {
        const bool may = chip.stringsResult == 0;
        checks.push_back({"this login may open " + ports::ftdi::ftdiBusName(chip) + " (USB " +
                              chip.location + ")",
                          may,
                          may ? "its USB device node opens"
                              : "no permission on its USB device node (libftdi " +
                                    std::to_string(chip.stringsResult) + ": " + chip.stringsError +
                                    "): " + ports::ftdi::kFtdiPermissionRemedy});
    }

    // Passes whether or not the module is loaded; only the explanation differs.
    const bool sio = kernelModuleLoaded(roots, "ftdi_sio");
    checks.push_back({"kernel module ftdi_sio", true,
                      sio ? "loaded: it makes the adapter a serial port (/dev/ttyUSBn) until "
                            "this program takes it over; nothing to do"
                          : "not loaded: nothing in the way"});
    // The last argument tells adapters really found from the fallback list of known ids, which
    // brlttyCandidates returns when there are none.
    checks.push_back(brlttyCheck("brltty not in the way of the FTDI adapter", roots,
                                 brlttyCandidates(matching), !matching.empty()));
}

} // namespace

// The order inside the vector is part of the contract, so new checks belong where a user would
// have to fix them. The parallel-port case uses neither ftdi nor meter.
std::vector<SetupCheck> CheckBusSetup(const hardware::BusChoice& bus, std::uint16_t address,
                                      const SystemRoots& roots, const ports::LoginIdentity& login,
                                      ports::ftdi::FtdiDevice& ftdi,
                                      const ports::MeterPortChip& meter) {
    std::vector<SetupCheck> checks;
    switch (bus.kind) {
    case hardware::BusChoice::Kind::Ppdev:
        checkParallel(address, roots, login, checks);
        break;
    case hardware::BusChoice::Kind::Ftdi:
        checkFtdi(bus, meter, roots, login, ftdi, checks);
        break;
    case hardware::BusChoice::Kind::Auto: {
        const auto found = hardware::detectBus(address, roots.procParport(), ftdi, meter);
        checks.push_back({"--bus auto finds a bus", found.choice.has_value(), found.report});
        // Two separate conditions, not an if and else: when detection finds nothing, both kinds
        // are checked, so the user sees what either would need.
        if (!found.choice || found.choice->kind == hardware::BusChoice::Kind::Ppdev)
            checkParallel(address, roots, login, checks);
        // A found adapter is pinned by its location, so that checkFtdi examines the chip detection
        // took and does not choose afresh among several. This relies on ftdiChip being set
        // whenever the found kind is Ftdi.
        if (!found.choice || found.choice->kind == hardware::BusChoice::Kind::Ftdi)
            checkFtdi(found.choice ? hardware::BusChoice{hardware::BusChoice::Kind::Ftdi,
                                                         {},
                                                         found.ftdiChip->location}
                                   : hardware::BusChoice{hardware::BusChoice::Kind::Ftdi, {}, {}},
                      meter, roots, login, ftdi, checks);
        break;
    }
    }
    return checks;
}

} // namespace kt::setup
