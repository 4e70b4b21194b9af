// kt7301 doctor, the real program, judging what decides access on a system
// made up in a private mount namespace: a parallel port that a login in no
// group opens through the node's ACL, as the desktop seat's uaccess gives it;
// brltty's udev rules in both match forms and brltty as a service, read by
// the serial and the bus side alike; ModemManager by its filter policy, and
// the fix it is given. Needs root (to mount); skipped without.

#include "kt7301_runner.h"
#include "umockdev_test_bed.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kt::test::Launcher;
using kt::test::RunKt7301;
using kt::test::ScratchDir;
using kt::test::WriteText;

constexpr uid_t Nobody = 65534;

/// Empty when a private mount namespace can be made here; else why not.
std::string whyNoPrivateNamespace() {
    if (::geteuid() != 0)
        return "needs root to mount in a private namespace";
    const int status = std::system("unshare --mount true 2>/dev/null");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "unshare --mount cannot make a private namespace here";
    return {};
}

/// Runs `setup` (shell commands; $0 is `folder`) in a private mount
/// namespace, then kt7301 there. What is mounted there ends with it.
Launcher inPrivateNamespace(const fs::path& folder, const std::string& setup) {
    return {"/usr/bin/unshare",        "--mount",      "/bin/sh", "-c",
            setup + " && exec \"$@\"", folder.string()};
}

/// Gives user `uid` read and write access to `path` by a POSIX ACL, as
/// logind's uaccess does for the user at the seat; errno on failure.
int grantByAcl(const fs::path& path, uid_t uid) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t None = 0xffffffff;
    constexpr std::uint16_t ReadWrite = 6;
    struct {
        std::uint32_t version = 2;
        Entry entries[5];
    } acl{2,
          {{0x01, ReadWrite, None}, // the owner
           {0x02, ReadWrite, uid},  // the user
           {0x04, ReadWrite, None}, // the owning group
           {0x10, ReadWrite, None}, // the mask
           {0x20, 0, None}}};       // others
    return ::setxattr(path.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0 ? 0
                                                                                         : errno;
}

/// The checks of a `doctor --json` run, by what they check.
const nlohmann::json* checkNamed(const nlohmann::json& checks, const std::string& whatStart) {
    for (const auto& check : checks)
        if (check.at("what").get<std::string>().rfind(whatStart, 0) == 0)
            return &check;
    return nullptr;
}

// A PC whose parallel port at 0x378 is parport0 with /dev/parport0 of group
// lp (mode 0660) and ppdev loaded; the user nobody is in no group.
class Kt7301DoctorAccess : public testing::Test {
protected:
    void SetUp() override {
        if (const auto why = whyNoPrivateNamespace(); !why.empty())
            GTEST_SKIP() << why;
        const group* lp = ::getgrnam("lp");
        if (!lp)
            GTEST_SKIP() << "no group lp on this system";
        const fs::path port = dir / "proc-sys-dev/parport/parport0";
        fs::create_directories(port / "devices");
        fs::create_directories(dir / "dev");
        WriteText(port / "base-addr", "888\t1912\n");
        WriteText(port / "devices/active", "none\n");
        fs::create_directories(dir / "sys-module/parport_pc");
        fs::create_directories(dir / "sys-module/ppdev");
        node = dir / "dev/parport0";
        WriteText(node, "");
        ASSERT_EQ(::chown(node.c_str(), 0, lp->gr_gid), 0);
        ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
        // nobody reaches the mounted folders from /dev, /proc and /sys.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms(0755));
        fs::permissions(dir.path(), fs::perms(0755));
    }

    /// doctor --bus ppdev as nobody, with no group, on the made-up machine.
    nlohmann::json doctorAsNobody() {
        const auto r = RunKt7301(
            {"doctor", "--bus", "ppdev", "--json"}, dir.path(), {},
            inPrivateNamespace(dir.path(),
                               "mount --bind \"$0/dev\" /dev && mount --bind \"$0/proc-sys-dev\" "
                               "/proc/sys/dev && mount --bind \"$0/sys-module\" /sys/module && "
                               "set -- setpriv --reuid=65534 --regid=65534 --clear-groups -- "
                               "\"$@\""));
        EXPECT_EQ(r.err.find("setpriv"), std::string::npos) << r.err;
        return r.json();
    }

    ScratchDir dir;
    fs::path node;
};

TEST_F(Kt7301DoctorAccess, ALoginInNoGroupThatTheNodesAclLetsInPassesEveryBusCheck) {
    if (const int error = grantByAcl(node, Nobody); error != 0)
        GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(error);
    const auto checks = doctorAsNobody();
    ASSERT_TRUE(checks.is_array()) << checks.dump(2);
    // The bus's checks come before the serial port's, which has no device here.
    for (const auto& check : checks) {
        if (check.at("what").get<std::string>().rfind("serial port", 0) == 0)
            break;
        EXPECT_TRUE(check.at("ok").get<bool>()) << check.dump();
    }
    const auto* group = checkNamed(checks, "user nobody in group lp");
    ASSERT_TRUE(group) << checks.dump(2);
    EXPECT_EQ(group->at("level"), "info");
    EXPECT_NE(group->at("detail").get<std::string>().find("opens it without the group"),
              std::string::npos)
        << group->dump();
    const auto* opens = checkNamed(checks, "this login may open /dev/parport0");
    ASSERT_TRUE(opens) << checks.dump(2);
    EXPECT_EQ(opens->at("level"), "ok");
}

// The same node without the ACL: the group decides, and both lines fail.
TEST_F(Kt7301DoctorAccess, WithoutTheAclTheGroupIsTheWayInAndItsLineFails) {
    const auto checks = doctorAsNobody();
    ASSERT_TRUE(checks.is_array()) << checks.dump(2);
    const auto* group = checkNamed(checks, "user nobody in group lp");
    ASSERT_TRUE(group) << checks.dump(2);
    EXPECT_EQ(group->at("level"), "FAIL");
    EXPECT_NE(group->at("detail").get<std::string>().find("sudo usermod -aG lp nobody"),
              std::string::npos)
        << group->dump();
    const auto* opens = checkNamed(checks, "this login may open /dev/parport0");
    ASSERT_TRUE(opens) << checks.dump(2);
    EXPECT_EQ(opens->at("level"), "FAIL");
}

// brltty's rules as other distributions ship them: a comment that names the
// FTDI vendor, the kernel's PRODUCT form for a CH340, the attribute form for
// an FT2232.
constexpr const char* BrlttyRules =
    "# FTDI adapters (vendor 0403) are left to other programs: ATTRS{idVendor}==\"0403\"\n"
    "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", GOTO=\"brltty_usb_run\"\n"
    "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6010\", "
    "RUN+=\"brltty\"\n";

/// A process on the made-up /proc: its id, name and command line (empty: one
/// that cannot be read).
struct MadeUpProcess {
    int pid;
    std::string name;
    std::vector<std::string> arguments;
};

const MadeUpProcess BrlttyService{640, "brltty", {"/usr/sbin/brltty"}};

struct ServiceCase {
    const char* name;
    std::vector<MadeUpProcess> processes;
    std::vector<std::pair<std::string, std::string>> rules; ///< /usr/lib/udev/rules.d's files
    std::vector<std::string> options;
    std::string what; ///< the check's line
    std::string level;
    std::string detail; ///< part of its detail
};

void PrintTo(const ServiceCase& c, std::ostream* out) {
    *out << c.name;
}

class Kt7301DoctorServices : public testing::TestWithParam<ServiceCase> {};

// The services' processes exist only in the namespace's /proc, a made-up
// folder whose self links lead to a real proc mount, which umockdev needs: a
// process named brltty that the machine sees would change every other doctor
// run on it. The machine's own udev rules are hidden.
TEST_P(Kt7301DoctorServices, JudgeByTheirRulesAndSettings) {
    const auto& c = GetParam();
    if (const auto why = whyNoPrivateNamespace(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(fs::exists(UMOCKDEV_RUN)) << "umockdev-run is missing: scripts/install-deps.sh";
    ScratchDir dir;
    fs::create_directories(dir / "rules");
    fs::create_directories(dir / "no-rules");
    for (const auto& [name, text] : c.rules)
        WriteText(dir / "rules" / name, text);
    for (const auto& process : c.processes) {
        const fs::path folder = dir / "proc" / std::to_string(process.pid);
        fs::create_directories(folder);
        WriteText(folder / "comm", process.name + "\n");
        std::string cmdline;
        for (const auto& argument : process.arguments)
            cmdline += argument + '\0';
        if (!cmdline.empty())
            WriteText(folder / "cmdline", cmdline);
    }
    fs::create_directories(dir / "proc");
    fs::create_directories(dir / "real-proc");
    fs::create_symlink(dir / "real-proc/self", dir / "proc/self");
    fs::create_symlink(dir / "real-proc/thread-self", dir / "proc/thread-self");
    const std::string setup =
        "mount --bind \"$0/rules\" /usr/lib/udev/rules.d && mount --bind \"$0/no-rules\" "
        "/etc/udev/rules.d && mount -t proc proc \"$0/real-proc\" && mount --bind \"$0/proc\" "
        "/proc";
    Launcher launcher = inPrivateNamespace(dir.path(), setup);
    const Launcher bed = kt::test::inTestBed();
    launcher.insert(launcher.end(), bed.begin(), bed.end());
    std::vector<std::string> args{"doctor", "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const auto r = RunKt7301(args, dir.path(), {}, launcher);
    const auto checks = r.json();
    ASSERT_TRUE(checks.is_array()) << r.err;
    const auto* check = checkNamed(checks, c.what);
    ASSERT_TRUE(check) << checks.dump(2);
    EXPECT_EQ(check->at("level"), c.level) << check->dump();
    EXPECT_NE(check->at("detail").get<std::string>().find(c.detail), std::string::npos)
        << check->dump();
}

const std::string Ch340 = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0-port0";
const std::string Ftdi = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0";

std::string packageRule(const std::string& name) {
    return kt::test::ReadFile(fs::path(KT_SOURCE_DIR) / "packaging/udev" / name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Kt7301DoctorServices,
    testing::Values(
        ServiceCase{"BrlttysProductFormClaimsTheCh340",
                    {BrlttyService},
                    {{"85-brltty.rules", BrlttyRules}},
                    {"--bus", "ppdev", "--serial", Ch340},
                    "brltty leaves " + Ch340 + " alone",
                    "FAIL",
                    "brltty's udev rules claim USB chip 1a86:7523 "
                    "(/usr/lib/udev/rules.d/85-brltty.rules:2): with no braille display in use, "
                    "sudo apt-get purge brltty"},
        ServiceCase{"ACommentThatNamesTheVendorClaimsNothing",
                    {BrlttyService},
                    {{"85-brltty.rules", BrlttyRules}},
                    {"--bus", "ppdev", "--serial", "/dev/ttyUSB0"},
                    "brltty leaves /dev/ttyUSB0 alone",
                    "warn",
                    "installed; its udev rules do not name USB chip 0403:6001; brltty runs as a "
                    "service (process 640)"},
        // The bus side reads the same rules: with no adapter found, the
        // attribute form's FT2232 is one it may have taken.
        ServiceCase{"BrlttysAttributeFormClaimsAnFtdiChipOnTheBusSide",
                    {BrlttyService},
                    {{"85-brltty.rules", BrlttyRules}},
                    {"--bus", "ftdi", "--serial", "/dev/ttyUSB0"},
                    "brltty not in the way of the FTDI adapter",
                    "FAIL",
                    "brltty's udev rules claim USB chip 0403:6010 "
                    "(/usr/lib/udev/rules.d/85-brltty.rules:3) and may have taken the adapter "
                    "away"},
        // Debian 12's brltty: no rules, a service.
        ServiceCase{"BrlttyAsAServiceWithoutRulesIsAWarning",
                    {BrlttyService},
                    {},
                    {"--bus", "ppdev", "--serial", "/dev/ttyUSB0"},
                    "brltty leaves /dev/ttyUSB0 alone",
                    "warn",
                    "installed; it has no udev rules for USB devices; brltty runs as a service "
                    "(process 640)"},
        ServiceCase{"BrlttyAsAServiceAndNoAdapterOnTheBusSideFails",
                    {BrlttyService},
                    {},
                    {"--bus", "ftdi", "--serial", "/dev/ttyUSB0"},
                    "brltty not in the way of the FTDI adapter",
                    "FAIL",
                    "brltty runs as a service (process 640)"},
        // The fix matches the adapter by udev's ids, never by the link's name.
        ServiceCase{"ModemManagerProbingAndTheFixByTheAdaptersIds",
                    {{900, "ModemManager", {"/usr/sbin/ModemManager", "--filter-policy=legacy"}}},
                    {},
                    {"--bus", "ppdev", "--serial", Ftdi},
                    "ModemManager leaves " + Ftdi + " alone",
                    "FAIL",
                    "runs with filter policy legacy, which probes serial ports with modem "
                    "commands while the meter sends: mark the port ignored with a udev rule: "
                    "echo 'SUBSYSTEM==\"tty\", ENV{ID_VENDOR_ID}==\"0403\", "
                    "ENV{ID_MODEL_ID}==\"6001\", ENV{ID_SERIAL_SHORT}==\"A10KXYZ1\", "
                    "ENV{ID_MM_DEVICE_IGNORE}=\"1\"'"},
        ServiceCase{"ModemManagersFixForACableWithoutASerialNumber",
                    {{900, "ModemManager", {"/usr/sbin/ModemManager", "--filter-policy=default"}}},
                    {},
                    {"--bus", "ppdev", "--serial", Ch340},
                    "ModemManager leaves " + Ch340 + " alone",
                    "FAIL",
                    "echo 'SUBSYSTEM==\"tty\", ENV{ID_VENDOR_ID}==\"1a86\", "
                    "ENV{ID_MODEL_ID}==\"7523\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"'"},
        ServiceCase{"ModemManagerAndThePackagesRuleByItsInstalledPath",
                    {{900, "ModemManager", {"/usr/sbin/ModemManager", "--filter-policy=default"}}},
                    {{"61-kt7301-modemmanager.rules", packageRule("61-kt7301-modemmanager.rules")}},
                    {"--bus", "ppdev", "--serial", Ch340},
                    "ModemManager leaves " + Ch340 + " alone",
                    "FAIL",
                    "udev has not applied /usr/lib/udev/rules.d/61-kt7301-modemmanager.rules "
                    "to this port yet"},
        ServiceCase{"ModemManagerWithItsDefaultStrictPolicyIsInformation",
                    {{900, "ModemManager", {"/usr/sbin/ModemManager"}}},
                    {},
                    {"--bus", "ppdev", "--serial", "/dev/ttyUSB0"},
                    "ModemManager leaves /dev/ttyUSB0 alone",
                    "info",
                    "runs with filter policy strict, which does not probe plain USB serial "
                    "adapters"},
        ServiceCase{"ModemManagerWhosePolicyCannotBeReadIsAWarning",
                    {{900, "ModemManager", {}}},
                    {},
                    {"--bus", "ppdev", "--serial", "/dev/ttyUSB0"},
                    "ModemManager leaves /dev/ttyUSB0 alone",
                    "warn",
                    "running, but its command line cannot be read, so its filter policy is "
                    "unknown"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
