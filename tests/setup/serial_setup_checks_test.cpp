// The serial checks of kt7301 doctor over stand-in roots: a pty as the
// adapter's port, a made-up /proc, /etc/group, installed programs and udev
// rules, and a made-up identity, so that every case runs as any user.

#include "ports/unique_fd.h"
#include "setup/device_access.h"
#include "setup/serial_setup_checks.h"
#include "support/group_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

// POSIX leaves it to the program to declare this. `posix_spawnp` below hands it to the child as
// its environment.
extern char** environ;

namespace kt::setup {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// Makes missing parent directories and replaces an existing file. The stream is a temporary, so
// the text is written out and the file closed before the next statement reads it.
void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Turns the checks into the very lines a user sees, so that the cases compare the whole wording,
// with its ok, info, warn or FAIL.
std::vector<std::string> lines(const std::vector<SetupCheck>& checks) {
    std::vector<std::string> out;
    for (const auto& check : checks)
        out.push_back(checkLine(check));
    return out;
}

// What udev would tell about the adapter. The ids and the serial number return in the expected
// lines and in the udev rules that the fixes print, so a change here has to be made there too.
SerialDeviceFacts ftdiFacts() {
    SerialDeviceFacts facts;
    facts.sysname = "ttyUSB0";
    facts.devnode = "/dev/ttyUSB0";
    facts.driver = "ftdi_sio";
    facts.onHardware = true;
    facts.usbVendorId = "0403";
    facts.usbProductId = "6001";
    facts.usbVendor = "FTDI";
    facts.usbModel = "FT232R USB UART";
    facts.usbSerial = "A10KXYZ1";
    return facts;
}

/// One stand-in system: /dev/ttyUSB0 a link to a fresh pty's slave side (mode
/// 0660), its group named dialout in the stand-in /etc/group.
class StandInSystem {
public:
    StandInSystem() {
        // The process id keeps test programs that run at the same time apart, and the counter does
        // so for systems within one program.
        root = fs::temp_directory_path() /
               ("kt-doctor-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(root / "dev");
        fs::create_directories(root / "proc");
        int m = -1, s = -1;
        // `openpty` writes the slave's path here.
        char name[256] = {};
        if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Both ends are held as long as the system lives: with the master closed, the slave would
        // no longer work as a terminal.
        master = ports::UniqueFd(m);
        slave = ports::UniqueFd(s);
        slavePath = name;
        // Where ptys belong to root's group (containers), root gives it another.
        if (::geteuid() == 0)
            ::fchown(slave.get(), static_cast<uid_t>(-1), 4242);
        // Where ptys belong to root's group (containers), root gives it another.
        if (::geteuid() == 0 && ::fchown(slave.get(), static_cast<uid_t>(-1), 4242) != 0)
            throw std::runtime_error("cannot give the pty to a group");
        ::fchmod(slave.get(), 0660);
        struct stat st {};
        ::fstat(slave.get(), &st);
        deviceGid = st.st_gid;
        // The real path changes from run to run. The link gives it the fixed name that the
        // expected lines can quote.
        fs::create_symlink(slavePath, root / "dev/ttyUSB0");

        env.roots.proc = root / "proc";
        env.roots.dev = root / "dev";
        env.roots.sys = root / "sys";
        env.roots.files = root;
        // Made with no groups at first; the device's group is added below, once its gid is known.
        env.who = test::madeUpLogin("ann", 54321, {}, root / "etc/group");
        // Reads `facts` when it is called and not now, so a case can still change or clear them in
        // `arrange`. It holds `this`, so the object must stay where it was made.
        env.udevFacts = [this](const std::string&) { return facts; };
        // Has to follow the `fstat` above, since it writes `deviceGid` into the file.
        groupFile(true);
        // ann now has the group both on record and in her login, so access passes until a case
        // takes one or both away.
        env.who.loginGroups = {deviceGid};
    }
    ~StandInSystem() {
        // The form with an error code does not throw when a removal fails, which matters in a
        // destructor. Links are removed and not followed, so the pty and other real devices stay
        // untouched.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    /// A stand-in process `pid` named `name` with this command line.
    void runs(int pid, const std::string& name, const std::vector<std::string>& arguments) {
        const fs::path dir = root / "proc" / std::to_string(pid);
        writeFile(dir / "comm", name + "\n");
        // As in the real /proc, each argument ends with a NUL byte, so `--filter-policy default`
        // as two arguments differs from `--filter-policy=default` as one.
        std::string cmdline;
        for (const auto& argument : arguments)
            cmdline += argument + '\0';
        writeFile(dir / "cmdline", cmdline);
    }

    // Changes what is on record and leaves `loginGroups` alone. With gid 20, for instance, the
    // last line reads `dialout:x:20:bob,ann`, or `dialout:x:20:bob` when ann is not listed.
    void groupFile(bool annListed) {
        writeFile(root / "etc/group",
                  "root:x:0:\nann:x:54321:\ndialout:x:" + std::to_string(deviceGid) + ":" +
                      (annListed ? "bob,ann" : "bob") + "\n");
    }

    fs::path root;
    // `slave` is also used by cases that change the device's mode, which the link in `root` then
    // shows.
    ports::UniqueFd master, slave;
    std::string slavePath;
    gid_t deviceGid = 0;
    SerialSetupEnvironment env;
    // Empty stands for a device that udev knows nothing about, which is not the same as the device
    // being gone: that takes removing the link too.
    std::optional<SerialDeviceFacts> facts = ftdiFacts();
    static inline int counter = 0;
};

// One row of the table: a change to a sound system, the port as a user would name it, the line to
// expect and the full list of failures.
struct DoctorCase {
    const char* name;
    // May be null when the system is to be checked as it was made.
    std::function<void(StandInSystem&)> arrange;
    std::string serial;
    // Compared in full and not by a part, so a change in the wording of a check or its fix has to
    // be made here as well.
    std::string expectedLine;
    /// The checks that fail, by the start of what they check. A pty always
    /// fails the line settings: its driver keeps 8 bits without parity.
    std::vector<std::string> failing;
};
void PrintTo(const DoctorCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialDoctor : public testing::TestWithParam<DoctorCase> {};

TEST_P(SerialDoctor, GivesTheExpectedLineAndOutcome) {
    const auto& c = GetParam();
    StandInSystem system;
    if (c.arrange)
        c.arrange(system);
    const auto checks = CheckSerialSetup(c.serial, system.env);
    // The line may stand anywhere among the others; the list of failures below covers the rest.
    EXPECT_THAT(lines(checks), Contains(c.expectedLine));
    // Gathers the first word of each failed check. "line settings on /dev/ttyUSB0" gives "line",
    // and "/dev/ttyUSB0 not in use by another program" gives "/dev/ttyUSB0". Information and
    // warnings count as ok, so they do not show up here.
    std::vector<std::string> failing;
    for (const auto& check : checks)
        if (!check.ok)
            failing.push_back(check.what.substr(0, check.what.find(' ')));
    // The lists must match in full and in order, so a check that starts to fail without being
    // asked for breaks the case even when the expected line is there.
    EXPECT_EQ(failing, c.failing) << testing::PrintToString(lines(checks));
    // Ties the overall outcome to the same list: one failed check is enough to make it false.
    EXPECT_EQ(allPassed(checks), c.failing.empty());
}

const std::string Usb = "/dev/ttyUSB0";

// "line" is among the failures wherever the settings are tried, and absent where the port is
// missing, closed to ann or held by another process, since the settings are not tried there. A new
// case has to list it by the same rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialDoctor,
    testing::Values(
        DoctorCase{"pty_driver_keeps_no_7_bits_odd_parity",
                   nullptr,
                   Usb,
                   "FAIL  line settings on /dev/ttyUSB0 (2400 baud, 7 data bits, odd parity): "
                   "the driver does not keep 7 data bits, odd parity: this adapter cannot talk "
                   "to the meter; use one whose driver supports 7 data bits with parity",
                   {"line"}},
        DoctorCase{"present_says_what_it_is",
                   nullptr,
                   Usb,
                   "ok    serial port /dev/ttyUSB0 present: FT232R USB UART (FTDI), serial "
                   "A10KXYZ1, /dev/ttyUSB0",
                   {"line"}},
        DoctorCase{"missing",
                   [](StandInSystem& s) {
                       // A port that is really gone takes both steps: no node under dev, and no
                       // facts from udev.
                       fs::remove(s.root / "dev/ttyUSB0");
                       s.facts.reset();
                   },
                   Usb,
                   "FAIL  serial port /dev/ttyUSB0 present: no device /dev/ttyUSB0: plug the "
                   "optical head in, run kt7301 ports and give the name it lists with --serial",
                   {"serial"}},
        DoctorCase{"com1_without_a_uart",
                   [](StandInSystem& s) {
                       // com1 stands for /dev/ttyS0, so that is the name the link needs.
                       fs::create_symlink(s.slavePath, s.root / "dev/ttyS0");
                       // Fresh facts without USB ids, as for a built-in port. The node opens, so
                       // the settings are tried as well, and both "serial" and "line" fail.
                       s.facts = SerialDeviceFacts{};
                       s.facts->sysname = "ttyS0";
                       s.facts->devnode = "/dev/ttyS0";
                       s.facts->uartType = 0;
                   },
                   "com1",
                   "FAIL  serial port com1 present: /dev/ttyS0 is a port the kernel reserved "
                   "with no UART behind it: use a USB serial adapter, run kt7301 ports and give "
                   "the name it lists with --serial",
                   {"serial", "line"}},
        DoctorCase{"not_in_the_group",
                   [](StandInSystem& s) {
                       // ann is taken out of the file and the login. The next case clears the
                       // login alone, and the advice changes from joining the group to logging in
                       // again.
                       s.groupFile(false);
                       s.env.who.loginGroups.clear();
                   },
                   Usb,
                   "FAIL  access to /dev/ttyUSB0: ann is not in group dialout, which may use "
                   "/dev/ttyUSB0: sudo usermod -aG dialout ann, then log out and in again",
                   {"access"}},
        DoctorCase{"group_added_after_login",
                   [](StandInSystem& s) { s.env.who.loginGroups.clear(); },
                   Usb,
                   "FAIL  access to /dev/ttyUSB0: ann is in group dialout but this login is not "
                   "yet (the group was added after it): log out and in again, or run newgrp "
                   "dialout in this shell",
                   {"access"}},
        DoctorCase{"group_may_not_use_it",
                   [](StandInSystem& s) { ::fchmod(s.slave.get(), 0600); },
                   Usb,
                   "FAIL  access to /dev/ttyUSB0: no group of users may use /dev/ttyUSB0 "
                   "(group dialout, mode 0600): give it to group dialout: sudo chgrp dialout "
                   "/dev/ttyUSB0 && sudo chmod g+rw /dev/ttyUSB0 (a udev rule keeps it so after "
                   "a replug), then sudo usermod -aG dialout ann and log in again",
                   {"access"}},
        DoctorCase{"held_by_another_process",
                   [](StandInSystem& s) {
                       fs::create_directories(s.root / "proc/4321/fd");
                       // The descriptor leads to the pty's own path and not to ttyUSB0, as the
                       // kernel shows the device behind a link. The check must see that both are
                       // the same device.
                       fs::create_symlink(s.slavePath, s.root / "proc/4321/fd/5");
                       writeFile(s.root / "proc/4321/comm", "minicom\n");
                       // A second process with something else open. It must not be named as a
                       // holder.
                       fs::create_directories(s.root / "proc/4400/fd");
                       fs::create_symlink("/dev/null", s.root / "proc/4400/fd/0");
                   },
                   Usb,
                   "FAIL  /dev/ttyUSB0 not in use by another program: open in process 4321 "
                   "(minicom): close that program (or kill 4321) first",
                   {"/dev/ttyUSB0"}},
        DoctorCase{"modem_manager_installed_but_not_running",
                   [](StandInSystem& s) { writeFile(s.root / "usr/sbin/ModemManager", ""); },
                   Usb,
                   "warn  ModemManager leaves /dev/ttyUSB0 alone: installed but not running now, "
                   "so its filter policy is unknown; with any but the strict one it probes serial "
                   "ports with modem commands, which the meter does not expect: mark the port "
                   "ignored with a udev rule: echo 'SUBSYSTEM==\"tty\", "
                   "ENV{ID_VENDOR_ID}==\"0403\", ENV{ID_MODEL_ID}==\"6001\", "
                   "ENV{ID_SERIAL_SHORT}==\"A10KXYZ1\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo "
                   "tee /etc/udev/rules.d/61-kt7301-serial.rules && sudo udevadm control "
                   "--reload-rules, then plug the adapter in again (the package's "
                   "/usr/lib/udev/rules.d/61-kt7301-modemmanager.rules does so for the common USB "
                   "serial chips; it is not installed here); or, with no modem in use: sudo "
                   "systemctl disable --now ModemManager",
                   {"line"}},
        DoctorCase{
            "modem_manager_with_its_default_policy",
            [](StandInSystem& s) { s.runs(900, "ModemManager", {"/usr/sbin/ModemManager"}); },
            Usb,
            "info  ModemManager leaves /dev/ttyUSB0 alone: ModemManager (process 900) runs "
            "with filter policy strict, which does not probe plain USB serial adapters",
            {"line"}},
        DoctorCase{"modem_manager_probing_everything",
                   [](StandInSystem& s) {
                       // The policy is given in the form with an equals sign and is followed by
                       // another option, so the value must be cut out of the middle of the command
                       // line.
                       s.runs(900, "ModemManager",
                              {"/usr/sbin/ModemManager", "--filter-policy=legacy", "--debug"});
                       // Without a serial number the printed rule must leave out the
                       // ID_SERIAL_SHORT match and go by vendor and model alone.
                       s.facts->usbSerial.clear();
                   },
                   Usb,
                   "FAIL  ModemManager leaves /dev/ttyUSB0 alone: ModemManager (process 900) runs "
                   "with filter policy legacy, which probes serial ports with modem commands "
                   "while the meter sends: mark the port ignored with a udev rule: echo "
                   "'SUBSYSTEM==\"tty\", ENV{ID_VENDOR_ID}==\"0403\", "
                   "ENV{ID_MODEL_ID}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
                   "/etc/udev/rules.d/61-kt7301-serial.rules && sudo udevadm control "
                   "--reload-rules, then plug the adapter in again (the package's "
                   "/usr/lib/udev/rules.d/61-kt7301-modemmanager.rules does so for the common USB "
                   "serial chips; it is not installed here); or, with no modem in use: sudo "
                   "systemctl disable --now ModemManager",
                   {"ModemManager", "line"}},
        // Unknown to udev, the port is matched by the node's kernel name, not the link's.
        DoctorCase{
            "modem_manager_fix_for_a_link_udev_does_not_know",
            [](StandInSystem& s) {
                s.runs(900, "ModemManager", {"/usr/sbin/ModemManager", "--filter-policy=legacy"});
                // With no facts there are no USB ids to put into the rule, which leaves the kernel
                // name as the one thing to match.
                s.facts.reset();
                fs::create_directories(s.root / "dev/serial/by-id");
                // A relative link as udev makes them: from dev/serial/by-id, two steps up lead to
                // dev/ttyUSB0. That is itself a link to the pty here, and the rule must say
                // ttyUSB0, so the name is not to be followed all the way to the pty.
                fs::create_symlink("../../ttyUSB0",
                                   s.root / "dev/serial/by-id/usb-Acme_Probe-if00-port0");
            },
            "/dev/serial/by-id/usb-Acme_Probe-if00-port0",
            "FAIL  ModemManager leaves /dev/serial/by-id/usb-Acme_Probe-if00-port0 alone: "
            "ModemManager (process 900) runs with filter policy legacy, which probes "
            "serial ports with modem commands while the meter sends: mark the port "
            "ignored with a udev rule: echo 'SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB0\", "
            "ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
            "/etc/udev/rules.d/61-kt7301-serial.rules && sudo udevadm control "
            "--reload-rules, then plug the adapter in again; or, with no modem in use: "
            "sudo systemctl disable --now ModemManager",
            {"ModemManager", "line"}},
        DoctorCase{"modem_manager_and_the_packages_rule_not_yet_applied",
                   [](StandInSystem& s) {
                       // Here the policy is an argument of its own after the option, the other
                       // form that has to be understood.
                       s.runs(900, "ModemManager",
                              {"/usr/sbin/ModemManager", "--filter-policy", "default"});
                       // `copy_file` makes no directories, so this has to come first.
                       fs::create_directories(s.root / "usr/lib/udev/rules.d");
                       // Takes the rule that the package ships instead of a copy in the test, so
                       // the case fails if that rule stops covering chip 0403:6001. As the rule is
                       // in place but the port is not marked, the advice is to have udev apply it
                       // and not to write another.
                       fs::copy_file(fs::path(PACKAGE_UDEV_DIR) / "61-kt7301-modemmanager.rules",
                                     s.root / "usr/lib/udev/rules.d/61-kt7301-modemmanager.rules");
                   },
                   Usb,
                   "FAIL  ModemManager leaves /dev/ttyUSB0 alone: ModemManager (process 900) runs "
                   "with filter policy default, which probes serial ports with modem commands "
                   "while the meter sends: udev has not applied "
                   "/usr/lib/udev/rules.d/61-kt7301-modemmanager.rules to this port yet: sudo "
                   "udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=tty, "
                   "or plug the adapter in again",
                   {"ModemManager", "line"}},
        DoctorCase{
            "modem_manager_strict_and_an_acm_port",
            [](StandInSystem& s) {
                // The same strict policy is mere information for the plain USB serial adapter
                // above. The cdc_acm driver turns it into a warning, which still counts as passed.
                s.runs(900, "ModemManager", {"/usr/sbin/ModemManager", "--filter-policy=strict"});
                s.facts->driver = "cdc_acm";
                s.facts->usbVendorId = "2341";
                s.facts->usbProductId = "0043";
                // Cleared because the serial number belongs to the FTDI adapter; the rule in the
                // expected line therefore has no serial match.
                s.facts->usbSerial.clear();
            },
            Usb,
            "warn  ModemManager leaves /dev/ttyUSB0 alone: ModemManager (process 900) runs "
            "with filter policy strict, which still probes an ACM port that says it "
            "speaks modem commands: mark the port ignored with a udev rule: echo "
            "'SUBSYSTEM==\"tty\", ENV{ID_VENDOR_ID}==\"2341\", "
            "ENV{ID_MODEL_ID}==\"0043\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee "
            "/etc/udev/rules.d/61-kt7301-serial.rules && sudo udevadm control "
            "--reload-rules, then plug the adapter in again (the package's "
            "/usr/lib/udev/rules.d/61-kt7301-modemmanager.rules does so for the common USB "
            "serial chips; it is not installed here); or, with no modem in use: sudo "
            "systemctl disable --now ModemManager",
            {"line"}},
        DoctorCase{"modem_manager_told_to_ignore_the_port",
                   [](StandInSystem& s) {
                       writeFile(s.root / "usr/sbin/ModemManager", "");
                       // The mark that udev puts on the port decides. No running process and no
                       // policy are needed for the line to be ok.
                       s.facts->modemManagerIgnores = true;
                   },
                   Usb,
                   "ok    ModemManager leaves /dev/ttyUSB0 alone: installed, and udev marks the "
                   "port ID_MM_DEVICE_IGNORE",
                   {"line"}},
        DoctorCase{"brltty_claims_the_chip",
                   [](StandInSystem& s) {
                       writeFile(s.root / "usr/bin/brltty", "");
                       writeFile(s.root / "usr/lib/udev/rules.d/90-brltty-device.rules",
                                 "# serial adapters\nENV{PRODUCT}==\"1a86/7523/*\", "
                                 "ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n"
                                 "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"at\", "
                                 "GOTO=\"brltty_usb_run\"\n");
                   },
                   Usb,
                   "FAIL  brltty leaves /dev/ttyUSB0 alone: brltty's udev rules claim USB chip "
                   "0403:6001 (/usr/lib/udev/rules.d/90-brltty-device.rules:3): with no braille "
                   "display in use, sudo apt-get purge brltty (or sudo systemctl mask "
                   "brltty-udev.service brltty.service), then plug the adapter in again",
                   {"brltty", "line"}},
        DoctorCase{"brltty_rules_for_other_chips",
                   [](StandInSystem& s) {
                       writeFile(s.root / "usr/bin/brltty", "");
                       // The same kind of claim, but for another chip, so brltty is installed and
                       // yet no threat to this port.
                       writeFile(
                           s.root / "usr/lib/udev/rules.d/90-brltty-device.rules",
                           "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
                   },
                   Usb,
                   "ok    brltty leaves /dev/ttyUSB0 alone: installed; its udev rules do not name "
                   "USB chip 0403:6001",
                   {"line"}},
        DoctorCase{"brltty_may_have_taken_a_missing_adapter",
                   [](StandInSystem& s) {
                       fs::remove(s.root / "dev/ttyUSB0");
                       // Now no chip is known, so the rules cannot be compared with it. A rule for
                       // any USB serial chip is then reason enough to suspect brltty.
                       s.facts.reset();
                       writeFile(s.root / "usr/bin/brltty", "");
                       // This one lies under lib and not usr/lib, so both rule directories have to
                       // be searched. It also names the chip by attributes and not by PRODUCT.
                       writeFile(s.root / "lib/udev/rules.d/85-brltty.rules",
                                 "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"10c4\", "
                                 "ATTRS{idProduct}==\"ea60\", RUN+=\"brltty\"\n");
                   },
                   Usb,
                   "FAIL  brltty leaves /dev/ttyUSB0 alone: brltty's udev rules claim USB serial "
                   "chips (/lib/udev/rules.d/85-brltty.rules:1) and may have taken the adapter "
                   "away: with no braille display in use, sudo apt-get purge brltty (or sudo "
                   "systemctl mask brltty-udev.service brltty.service), then plug the adapter in "
                   "again",
                   {"serial", "brltty"}},
        DoctorCase{"brltty_with_the_chips_match_commented_out",
                   [](StandInSystem& s) {
                       writeFile(s.root / "usr/bin/brltty", "");
                       // The chip is named in both forms, each time behind a remark sign; the one
                       // active line is for another chip. A plain search for the ids would wrongly
                       // report a claim.
                       writeFile(s.root / "usr/lib/udev/rules.d/85-brltty.rules",
                                 "#ENV{PRODUCT}==\"403/6001/*\", GOTO=\"brltty_usb_run\"\n"
                                 "# ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"\n"
                                 "ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea60\"\n");
                   },
                   Usb,
                   "ok    brltty leaves /dev/ttyUSB0 alone: installed; its udev rules do not name "
                   "USB chip 0403:6001",
                   {"line"}},
        // Debian 12's brltty has no udev rules: it runs as a service.
        DoctorCase{"brltty_runs_as_a_service",
                   [](StandInSystem& s) {
                       // No program file is made here: the unit file is enough for brltty to count
                       // as installed.
                       writeFile(s.root / "usr/lib/systemd/system/brltty.service", "");
                       // With the adapter still present, a running service is a warning. In the
                       // next case the adapter is missing and the same process makes the line
                       // fail.
                       s.runs(640, "brltty", {"/usr/bin/brltty", "-n"});
                   },
                   Usb,
                   "warn  brltty leaves /dev/ttyUSB0 alone: installed; it has no udev rules for "
                   "USB devices; brltty runs as a service (process 640) and may take a USB serial "
                   "chip it takes for a braille display when it starts: with no braille display "
                   "in use, sudo systemctl disable --now brltty.service",
                   {"line"}},
        DoctorCase{"brltty_service_and_a_missing_adapter",
                   [](StandInSystem& s) {
                       fs::remove(s.root / "dev/ttyUSB0");
                       s.facts.reset();
                       // Just the process is there, without unit file or rules, so the running
                       // service alone has to bring the failure.
                       s.runs(640, "brltty", {"/usr/bin/brltty"});
                   },
                   Usb,
                   "FAIL  brltty leaves /dev/ttyUSB0 alone: brltty runs as a service (process "
                   "640), looks for braille displays on USB and may have taken the adapter: with "
                   "no braille display in use, sudo systemctl disable --now brltty.service, then "
                   "plug the adapter in again",
                   {"serial", "brltty"}},
        DoctorCase{"brltty_enabled_at_boot",
                   [](StandInSystem& s) {
                       writeFile(s.root / "usr/lib/systemd/system/brltty.service", "");
                       // A link in a target's wants directory is how systemd records that a unit
                       // starts at boot.
                       fs::create_directories(s.root /
                                              "etc/systemd/system/multi-user.target.wants");
                       fs::create_symlink("/usr/lib/systemd/system/brltty.service",
                                          s.root / "etc/systemd/system/multi-user.target.wants/"
                                                   "brltty.service");
                   },
                   Usb,
                   "warn  brltty leaves /dev/ttyUSB0 alone: installed; it has no udev rules for "
                   "USB devices; brltty.service is not running now but starts at boot and may "
                   "then take a USB serial chip it takes for a braille display: with no braille "
                   "display in use, sudo systemctl disable brltty.service",
                   {"line"}},
        DoctorCase{"brltty_and_a_port_with_no_usb_chip",
                   [](StandInSystem& s) {
                       // The port itself stays, unlike in the cases of a missing adapter. The rule
                       // names 0403:6001, but with no chip known behind the port it must not be
                       // held against it.
                       s.facts.reset();
                       writeFile(s.root / "usr/bin/brltty", "");
                       writeFile(
                           s.root / "usr/lib/udev/rules.d/90-brltty-device.rules",
                           "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"at\"\n");
                   },
                   Usb,
                   "ok    brltty leaves /dev/ttyUSB0 alone: installed; it claims USB devices only, "
                   "and no USB chip is known behind this port",
                   {"line"}},
        DoctorCase{"not_a_terminal",
                   [](StandInSystem& s) {
                       // The link has to go before the write, which would otherwise open the pty
                       // through it instead of making a plain file.
                       fs::remove(s.root / "dev/ttyUSB0");
                       writeFile(s.root / "dev/ttyUSB0", "");
                       // The file belongs to whoever runs the test and not to the device's group,
                       // so ann gets in by the rights for others. Access then passes, and the
                       // failure is left to the line settings.
                       fs::permissions(s.root / "dev/ttyUSB0",
                                       fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::others_read | fs::perms::others_write);
                   },
                   Usb,
                   "FAIL  line settings on /dev/ttyUSB0 (2400 baud, 7 data bits, odd parity): "
                   "/dev/ttyUSB0 is not a serial device (Inappropriate ioctl for device): give "
                   "--serial the meter's port, see kt7301 ports",
                   {"line"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A pty keeps 8 bits without parity whatever it is given, so what a driver
// kept is judged as data.
TEST(SerialDoctorChecks, LineSettingsAreJudgedByWhatTheDriverKept) {
    // Starts from all zeros, so every flag set in here is one that the test names.
    termios kept{};
    ::cfsetispeed(&kept, B2400);
    ::cfsetospeed(&kept, B2400);
    // CS7 gives 7 data bits, PARENB turns parity on and PARODD makes it odd.
    kept.c_cflag |= CS7 | PARENB | PARODD | CREAD | CLOCAL;
    // An empty answer means that the driver kept everything that was asked.
    EXPECT_EQ(lineSettingsRefused(kept), "");
    termios even = kept;
    // PARENB stays set, so this is even parity and not none.
    even.c_cflag &= ~tcflag_t{PARODD};
    EXPECT_EQ(lineSettingsRefused(even), "odd parity");
    termios eightBits = kept;
    // The size is a field of several bits, so it is cleared through CSIZE before CS8 goes in. Size
    // and parity are now both wrong, and the answer names both.
    eightBits.c_cflag = (eightBits.c_cflag & ~tcflag_t{CSIZE | PARENB | PARODD}) | CS8;
    EXPECT_EQ(lineSettingsRefused(eightBits), "7 data bits, odd parity");
    termios fast = kept;
    ::cfsetospeed(&fast, B9600);
    // The output speed alone was changed; one wrong direction is enough to refuse.
    EXPECT_EQ(lineSettingsRefused(fast), "2400 baud");
}

TEST(SerialDoctorChecks, DeviceChecksAreLeftOutWhenTheDeviceIsMissing) {
    StandInSystem system;
    // The facts stay as they were, so it is the missing node that ends the checks and not udev's
    // silence.
    fs::remove(system.root / "dev/ttyUSB0");
    const auto checks = CheckSerialSetup(Usb, system.env);
    ASSERT_EQ(checks.size(), 1U) << testing::PrintToString(lines(checks));
    EXPECT_FALSE(checks[0].ok);
}

TEST(SerialDoctorChecks, SettingsAreNotTriedOnAPortAnotherProgramHolds) {
    StandInSystem system;
    // The process gets no comm file, so the holder has to be noticed even without a name.
    fs::create_directories(system.root / "proc/77/fd");
    fs::create_symlink(system.slavePath, system.root / "proc/77/fd/3");
    for (const auto& check : CheckSerialSetup(Usb, system.env))
        EXPECT_EQ(check.what.find("line settings"), std::string::npos) << check.what;
}

// A real process on the real /proc, holding a real pty: it is named.
TEST(DeviceHolders, ARealPtyHeldByAnotherProcessIsNamed) {
    int m = -1, s = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&m, &s, name, nullptr, nullptr), 0);
    ports::UniqueFd master(m);
    ports::UniqueFd slave(s);
    // The child inherits the slave side; this process then lets go of it.
    ::fcntl(slave.get(), F_SETFD, 0);
    pid_t child = -1;
    // `posix_spawnp` wants pointers to characters it may write, which string literals are not,
    // hence the arrays.
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    // The null arguments ask for no changes to the descriptors, so the child keeps those not
    // marked close-on-exec, among them the slave cleared of that mark above.
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // Without this the test's own process would be found as a second holder. The master stays open
    // here and is not counted as holding the slave.
    slave = ports::UniqueFd();

    // Asked while the child still runs. The child is then ended and waited for before anything is
    // asserted, so a failure does not leave a sleep behind.
    const auto holders = processesHolding(name, SystemRoots{}).processes;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(holders.size(), 1U) << describeHolders(holders);
    EXPECT_EQ(holders[0].pid, child);
    EXPECT_EQ(holders[0].command, "sleep");
    // This relies on `waitpid` above: the child has been reaped, so its entry in /proc is gone
    // too.
    EXPECT_THAT(processesHolding(name, SystemRoots{}).processes, testing::IsEmpty())
        << "the holder has ended";
}

} // namespace
} // namespace kt::setup
