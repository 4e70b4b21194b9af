// The bus side of `kt7301 doctor` over made-up system trees: each check's
// line for a setup that is right and for each thing that can be wrong.

#include "ports/ftdi/recording_ftdi_device.h"
#include "setup/bus_setup_checks.h"
#include "support/group_file.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using kt::hardware::BusChoice;
using kt::ports::ftdi::RecordingFtdiDevice;
using kt::setup::SetupCheck;
using kt::test::SystemTree;
using Kind = kt::hardware::BusChoice::Kind;

// `check()` builds the login anew on each call, so what a test has done to `groups` or to the
// group file by then takes effect. The two are separate facts: `groups` is what the running login
// holds, the file is what the system has on record, and the LpAddedAfterLogin case lives from
// their difference.
kt::ports::LoginIdentity alice(const SystemTree& tree, std::vector<gid_t> groups) {
    return kt::test::madeUpLogin("alice", 1000, std::move(groups), tree.groupFile());
}

/// A PC with a working parallel port at 0x378 for alice (in lp) and one
/// FTDI adapter with the package's rule installed, alice in plugdev.
struct GoodSetup {
    // Each test starts from its own good setup and then breaks it, so a failing line can be put
    // down to the one change the test made.
    SystemTree tree;
    kt::ports::ftdi::RecordingFtdiDevice ftdi;
    // 7 and 46 are the gids that the constructor writes for lp and plugdev. Change them in both
    // places, or alice's login and the group file no longer agree and the good setup fails.
    std::vector<gid_t> groups{1000, 7, 46};
    GoodSetup() {
        tree.loadModule("parport_pc");
        tree.loadModule("ppdev");
        tree.addParport(0, 0x378);
        tree.addNode(0);
        // A test that calls `write()` on this file again gives the whole new text, so a group it
        // leaves out, such as lp or plugdev, is gone for that test.
        SystemTree::write(tree.groupFile(), "lp:x:7:alice\nplugdev:x:46:alice\n");
        // The rule goes under the package's directory; a file of the same name under `etcRules()`
        // takes its place, as NotInTheRulesGroup shows.
        SystemTree::write(tree.usrRules() / kt::setup::kFtdiUdevRule,
                          "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", GROUP=\"plugdev\"\n");
        // The serial FT4ABC12 and the USB place 1-2 come back in many expected texts and in the
        // meter's identity further down.
        ftdi.attached = {kt::test::fakeChip("FT4ABC12", "1-2")};
    }
    // The address defaults to that of the one parallel port in the tree. Any other address, such
    // as 0x278, stands for a PC whose parallel port is not where it is looked for.
    std::vector<kt::setup::SetupCheck> check(const BusChoice& bus, std::uint16_t address = 0x378,
                                             const kt::ports::MeterPortChip& meter = {}) {
        return kt::setup::CheckBusSetup(bus, address, tree.roots(), alice(tree, groups), ftdi,
                                        meter);
    }
};

// Gives the first line whose `what` contains the text, or null when there is none, so the text
// must be narrow enough to miss earlier lines. The pointer reaches into `checks`: the vector has
// to outlive it, and a test that goes on to read through it asserts it first.
const kt::setup::SetupCheck* find(const std::vector<SetupCheck>& checks,
                                  const std::string& whatPart) {
    const auto it = std::find_if(checks.begin(), checks.end(), [&](const SetupCheck& c) {
        return c.what.find(whatPart) != std::string::npos;
    });
    return it == checks.end() ? nullptr : &*it;
}

// Streamed into the assertions, so that a failure shows every line the doctor gave and not just
// the one that was looked for.
std::string listing(const std::vector<kt::setup::SetupCheck>& checks) {
    std::string out;
    for (const auto& c : checks)
        out += (c.ok ? "ok   " : "FAIL ") + c.what + ": " + c.detail + "\n";
    return out;
}

TEST(BusSetupChecks, AGoodSetupPassesEveryCheckOnEachBus) {
    GoodSetup setup;
    // The parallel port, any adapter, an adapter by its serial and the automatic choice all have
    // to pass on the same tree.
    for (const auto& bus :
         {kt::hardware::BusChoice{Kind::Ppdev, {}, {}}, kt::hardware::BusChoice{Kind::Ftdi, {}, {}},
          BusChoice{Kind::Ftdi, "FT4ABC12", {}}, BusChoice{Kind::Auto, {}, {}}}) {
        const auto checks = setup.check(bus);
        // `all_of` is true for an empty list, so without this a bus that got no checks at all
        // would pass.
        ASSERT_FALSE(checks.empty());
        EXPECT_TRUE(std::all_of(checks.begin(), checks.end(), [](const SetupCheck& c) {
            return c.ok;
        })) << listing(checks);
    }
}

TEST(BusSetupChecks, AutoSaysWhichBusItTakesAndChecksThatOne) {
    GoodSetup setup;
    // Port and adapter are both there, and the port is taken. The choice is expected as the first
    // line, hence `front()` below, and the lines after it belong to the chosen bus alone.
    const auto withPort = setup.check({Kind::Auto, {}});
    EXPECT_EQ(withPort.front().what, "--bus auto finds a bus");
    EXPECT_NE(withPort.front().detail.find("parport0 at 0x378"), std::string::npos);
    EXPECT_TRUE(find(withPort, "ppdev"));
    EXPECT_FALSE(find(withPort, "udev rule")) << listing(withPort);

    // The tree's port is at 0x378, so at 0x278 no parallel port is found and the choice falls to
    // the adapter. The ppdev lines must then be gone.
    const auto withAdapter = setup.check({Kind::Auto, {}}, 0x278);
    EXPECT_NE(withAdapter.front().detail.find("ftdi:FT4ABC12"), std::string::npos);
    EXPECT_TRUE(find(withAdapter, "udev rule"));
    EXPECT_FALSE(find(withAdapter, "ppdev")) << listing(withAdapter);

    // With the adapter unplugged and the address still wrong, neither bus is left to choose.
    setup.ftdi.attached.clear();
    const auto nothing = setup.check({Kind::Auto, {}}, 0x278);
    EXPECT_FALSE(nothing.front().ok);
    EXPECT_TRUE(find(nothing, "ppdev")) << "with nothing found, both buses are checked";
    EXPECT_TRUE(find(nothing, "FTDI USB adapter plugged in"));
}

// One row of the table: a single thing to break in a good setup, and the texts that show the
// doctor noticed it and told the user what to do.
struct FaultCase {
    const char* name;
    Kind bus;
    // Runs on the finished `GoodSetup` before the checks are made, so it may change the tree, the
    // login's groups or the attached adapters.
    std::function<void(GoodSetup&)> breakIt;
    const char* failingCheck; ///< part of the failing line's `what`
    const char* fix;          ///< part of its detail
};

// GoogleTest finds this by argument type and prints the case's name with it; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class BusSetupFault : public testing::TestWithParam<FaultCase> {};

// Judges just the first line that matches `failingCheck`: it must be there, must have failed and
// must name the fix. One fault can bring down other lines too, and those are left unjudged here.
TEST_P(BusSetupFault, FailsOneLineThatSaysTheFix) {
    const auto& c = GetParam();
    GoodSetup setup;
    c.breakIt(setup);
    const auto checks = setup.check({c.bus, {}});
    const auto* failing = find(checks, c.failingCheck);
    // An assertion and not an expectation, since the next lines read through the pointer.
    ASSERT_TRUE(failing) << listing(checks);
    EXPECT_FALSE(failing->ok) << listing(checks);
    EXPECT_NE(failing->detail.find(c.fix), std::string::npos) << listing(checks);
}

// The function at the end makes each case's name part of the test's name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, BusSetupFault,
    testing::Values(
        FaultCase{"NoParallelSupport", Kind::Ppdev,
                  [](GoodSetup& s) {
                      // Both signs of the parallel port driver go: its port entries under proc and
                      // its module directory under sys.
                      std::filesystem::remove_all(s.tree.proc());
                      std::filesystem::remove_all(s.tree.sys() / "module/parport_pc");
                  },
                  "parport_pc", "sudo modprobe parport_pc"},
        FaultCase{"PortAtAnotherAddress", Kind::Ppdev,
                  [](GoodSetup& s) {
                      // The old entry goes first, so that parport0 is left with the new address
                      // alone. The fix names that address in decimal: 0x3010 is 3 * 4096 + 16 =
                      // 12304.
                      std::filesystem::remove_all(s.tree.proc() / "parport0");
                      s.tree.addParport(0, 0x3010);
                  },
                  "parallel port at 0x378 present", "--port 12304"},
        FaultCase{"PpdevNotLoaded", Kind::Ppdev,
                  [](GoodSetup& s) { std::filesystem::remove_all(s.tree.sys() / "module/ppdev"); },
                  "ppdev", "sudo modprobe ppdev"},
        FaultCase{"NoDeviceNode", Kind::Ppdev,
                  [](GoodSetup& s) { std::filesystem::remove(s.tree.dev() / "parport0"); },
                  "parport0 present", "sudo modprobe ppdev"},
        FaultCase{"NotInGroupLp", Kind::Ppdev,
                  [](GoodSetup& s) {
                      // alice leaves lp in the file and in the login, so the advice is to add her.
                      // The next case changes the login alone and leaves her in the file, and
                      // there the advice is just to log in again.
                      SystemTree::write(s.tree.groupFile(), "lp:x:7:\nplugdev:x:46:alice\n");
                      s.groups = {1000, 46};
                  },
                  "in group lp", "sudo usermod -aG lp alice"},
        FaultCase{"LpAddedAfterLogin", Kind::Ppdev,
                  [](GoodSetup& s) {
                      s.groups = {1000, 46};
                  },
                  "in group lp", "log out and in again"},
        FaultCase{"NodeClosedToItsGroup", Kind::Ppdev,
                  [](GoodSetup& s) { s.tree.addNode(0, 7, 0600); }, "may open", "no permission"},
        FaultCase{"HeldByLp", Kind::Ppdev, [](GoodSetup& s) { s.tree.addParport(0, 0x378, "lp"); },
                  "not held by another driver", "sudo rmmod lp"},
        FaultCase{"NoAdapter", Kind::Ftdi, [](GoodSetup& s) { s.ftdi.attached.clear(); },
                  "FTDI USB adapter plugged in", "lsusb"},
        // The rule and its group are FAILs only while the adapter does not open.
        FaultCase{"NoUdevRule", Kind::Ftdi,
                  [](GoodSetup& s) {
                      // A missing rule is mere information while the adapter opens, so the case
                      // also makes the adapter refuse.
                      std::filesystem::remove(s.tree.usrRules() / kt::setup::kFtdiUdevRule);
                      s.ftdi.attached[0].stringsResult = -4;
                  },
                  "udev rule", "sudo udevadm control --reload-rules"},
        FaultCase{"NotInTheRulesGroup", Kind::Ftdi,
                  [](GoodSetup& s) {
                      // The usr directory still holds the rule with plugdev. The line must speak
                      // of usbbits, which shows that the file under etc wins over the one of the
                      // same name, as it does in udev.
                      SystemTree::write(s.tree.etcRules() / kt::setup::kFtdiUdevRule,
                                        "ATTR{idVendor}==\"0403\", GROUP=\"usbbits\"\n");
                      // alice stays in plugdev, the group of the overridden rule, so a check that
                      // read the wrong file would pass her.
                      SystemTree::write(s.tree.groupFile(), "plugdev:x:46:alice\nusbbits:x:50:\n");
                      s.ftdi.attached[0].stringsResult = -4;
                  },
                  "in group usbbits", "sudo usermod -aG usbbits alice"},
        FaultCase{"UsbNodeClosed", Kind::Ftdi,
                  [](GoodSetup& s) { s.ftdi.attached[0].stringsResult = -4; }, "may open ftdi",
                  "60-kt7301-ftdi.rules"},
        FaultCase{"BrlttyClaimsFtdiByProduct", Kind::Ftdi,
                  [](GoodSetup& s) {
                      // An empty file is enough to count as installed; the program is not run.
                      SystemTree::write(s.tree.bin() / "brltty", "");
                      // udev writes PRODUCT without leading zeros, so vendor 0403 stands here as
                      // 403 and the check has to match both spellings.
                      SystemTree::write(s.tree.usrRules() / "85-brltty.rules",
                                        "ENV{PRODUCT}==\"403/6001/*\", GOTO=\"brltty_usb_run\"\n");
                  },
                  "brltty", "sudo apt-get purge brltty"},
        FaultCase{"BrlttyClaimsFtdiByAttributes", Kind::Ftdi,
                  [](GoodSetup& s) {
                      SystemTree::write(s.tree.bin() / "brltty", "");
                      SystemTree::write(s.tree.usrRules() / "85-brltty.rules",
                                        "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", "
                                        "ATTRS{idProduct}==\"6001\", RUN+=\"brltty\"\n");
                  },
                  "brltty", "85-brltty.rules:1"},
        // Debian 12's brltty runs as a service; with no adapter found it may hold it.
        FaultCase{"BrlttyServiceAndNoAdapter", Kind::Ftdi,
                  [](GoodSetup& s) {
                      s.ftdi.attached.clear();
                      // Neither a program nor a rule is put in place: the process name under proc
                      // is all that gives brltty away.
                      SystemTree::write(s.tree.root() / "proc/640/comm", "brltty\n");
                  },
                  "brltty", "sudo systemctl disable --now brltty.service"}),
    [](const testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

// What decides access is whether the device opens: a desktop user whom the
// seat's uaccess ACL lets in, in no group and without the package's rule,
// passes every check; the group and rule lines say so as information.
TEST(BusSetupChecks, ADeviceThatOpensWithoutTheGroupPassesWithInformation) {
    GoodSetup setup;
    setup.groups = {1000};
    // Neither group lists alice and her login holds just gid 1000, so nothing but the device's own
    // answer can let her in.
    SystemTree::write(setup.tree.groupFile(), "lp:x:7:\nplugdev:x:46:\n");
    std::filesystem::remove(setup.tree.usrRules() / kt::setup::kFtdiUdevRule);
    // Mode 0666 lets everyone open the node and so plays the part of the ACL. The adapter needs no
    // change, as it opens unless a test sets `stringsResult`.
    setup.tree.addNode(0, 7, 0666);
    for (const auto kind : {Kind::Ppdev, Kind::Ftdi}) {
        const auto checks = setup.check({kind, {}});
        EXPECT_TRUE(std::all_of(checks.begin(), checks.end(), [](const kt::setup::SetupCheck& c) {
            return c.ok;
        })) << listing(checks);
        // Each bus has its own group line, so the text to look for follows the kind.
        const auto* group = find(checks, kind == Kind::Ppdev ? "in group lp" : "in group plugdev");
        ASSERT_TRUE(group) << listing(checks);
        EXPECT_EQ(group->note, kt::setup::SetupCheck::Note::Info);
        EXPECT_NE(group->detail.find("opens it without the group"), std::string::npos);
    }
    // Asked apart from the loop because the parallel port has no rule line.
    const auto ftdi = setup.check({Kind::Ftdi, {}});
    EXPECT_EQ(find(ftdi, "udev rule")->note, kt::setup::SetupCheck::Note::Info) << listing(ftdi);
}

// A node of root's group (an ACL lets this login in) names Debian's group,
// never root's, as the one other logins may join.
TEST(BusSetupChecks, TheGroupLineNeverAdvisesJoiningRootsGroup) {
    GoodSetup setup;
    setup.groups = {1000};
    SystemTree::write(setup.tree.groupFile(), "root:x:0:\nlp:x:7:\n");
    // 0666 opens the node to everyone, 0660 to its owner and group alone. The advice has to hold
    // both when the group line is information and when joining a group would be the cure.
    for (const mode_t mode : {mode_t{0666}, mode_t{0660}}) {
        setup.tree.addNode(0, 0, mode);
        const auto checks = setup.check({Kind::Ppdev, {}});
        const auto* group = find(checks, "in group");
        ASSERT_TRUE(group) << listing(checks);
        // `rfind` with position 0 matches at the start of the text or not at all, so this asks
        // what the line begins with.
        EXPECT_EQ(group->what.rfind("user alice in group lp (", 0), 0U) << listing(checks);
        // The whole listing is searched, since the bad advice could stand on a line other than the
        // group's.
        EXPECT_EQ(listing(checks).find("usermod -aG root"), std::string::npos) << listing(checks);
    }
}

TEST(BusSetupChecks, BrlttyWithoutAnFtdiRuleAndFtdiSioAreFine) {
    GoodSetup setup;
    SystemTree::write(setup.tree.bin() / "brltty", "");
    // Two ways for rules to be harmless: the first line names another vendor, and the second names
    // this chip but is commented out.
    SystemTree::write(setup.tree.usrRules() / "85-brltty.rules",
                      "ATTRS{idVendor}==\"1a86\"\n"
                      "# ENV{PRODUCT}==\"403/6001/*\", GOTO=\"brltty_usb_run\"\n");
    // A loaded ftdi_sio is told in the detail but does not fail the setup.
    setup.tree.loadModule("ftdi_sio");
    const auto checks = setup.check({Kind::Ftdi, {}});
    ASSERT_TRUE(find(checks, "brltty"));
    EXPECT_TRUE(find(checks, "brltty")->ok) << listing(checks);
    EXPECT_NE(find(checks, "ftdi_sio")->detail.find("loaded"), std::string::npos);
    EXPECT_TRUE(find(checks, "ftdi_sio")->ok);
}

TEST(BusSetupChecks, SeveralAdaptersAreNamedAndAMissingSerialIsNotFound) {
    GoodSetup setup;
    // The second adapter has its own serial and place, so that each can be told apart in the fix.
    setup.ftdi.attached.push_back(kt::test::fakeChip("FT9XYZ", "1-3"));
    // --bus ftdi takes no first one: it fails, and the fix names both as --bus takes them.
    const auto first = setup.check({Kind::Ftdi, {}});
    const auto* present = find(first, "plugged in");
    ASSERT_TRUE(present);
    EXPECT_FALSE(present->ok);
    EXPECT_NE(present->detail.find("ftdi:FT4ABC12, ftdi:FT9XYZ"), std::string::npos);
    EXPECT_NE(present->detail.find("--bus ftdi:FT4ABC12 (FT232R at USB 1-2"), std::string::npos)
        << present->detail;
    EXPECT_NE(present->detail.find("--bus ftdi:FT9XYZ (FT232R at USB 1-3"), std::string::npos)
        << present->detail;

    // No attached adapter has this serial. The line fails and lists those that are there, so the
    // user can pick one.
    const auto named = setup.check({Kind::Ftdi, "NOPE"});
    present = find(named, "ftdi:NOPE plugged in");
    ASSERT_TRUE(present) << listing(named);
    EXPECT_FALSE(present->ok);
    EXPECT_NE(present->detail.find("ftdi:FT4ABC12, ftdi:FT9XYZ"), std::string::npos);
}

TEST(BusSetupChecks, TheBusMayNeverBeTheMetersSerialCable) {
    GoodSetup setup;
    // Serial and place are those of the setup's first adapter, so the meter's cable and that
    // adapter are the same chip.
    const kt::ports::MeterPortChip meter{
        "--serial /dev/ttyUSB0", kt::ports::UsbChipIdentity{0x0403, 0x6001, "FT4ABC12", "1-2"}};
    const std::string what = "the board's bus is not the meter's serial cable";
    struct Case {
        const char* name;
        kt::hardware::BusChoice bus;
        // Decides whether the board has an adapter of its own left once the meter's cable is set
        // aside.
        bool second; ///< a second adapter plugged in, FT9XYZ at 1-3
        bool ok;
        const char* says;
    };
    // Two adapters make plain `--bus ftdi` fail in the test before this one. Here the meter's
    // cable is left out of the choice, one adapter remains, and the same request passes.
    for (const auto& c : std::vector<Case>{
             {"only adapter",
              {Kind::Ftdi},
              false,
              false,
              "the only FTDI adapter, ftdi:FT4ABC12, is the meter's serial cable (--serial "
              "/dev/ttyUSB0)"},
             {"named",
              {Kind::Ftdi, "FT4ABC12"},
              true,
              false,
              "Name the board's own adapter: --bus ftdi:FT9XYZ, use"},
             {"named by place",
              {Kind::Ftdi, {}, "1-2"},
              true,
              false,
              "is the meter's serial cable"},
             {"another adapter", {Kind::Ftdi}, true, true, "is left alone; the bus is ftdi:FT9XYZ"},
             {"auto, another adapter", {Kind::Auto}, true, true, "the bus is ftdi:FT9XYZ"},
         }) {
        SCOPED_TRACE(c.name);
        // The setup is shared by all rows, so the list is set afresh each time; otherwise a second
        // adapter would stay for the next row.
        setup.ftdi.attached = {kt::test::fakeChip("FT4ABC12", "1-2")};
        if (c.second)
            setup.ftdi.attached.push_back(kt::test::fakeChip("FT9XYZ", "1-3"));
        // No parallel port is at 0x3bc in this tree, which makes the automatic row go on to the
        // adapters.
        const auto checks = setup.check(c.bus, 0x3bc, meter);
        const auto* cable = find(checks, what);
        ASSERT_TRUE(cable) << listing(checks);
        EXPECT_EQ(cable->ok, c.ok) << cable->detail;
        EXPECT_NE(cable->detail.find(c.says), std::string::npos) << cable->detail;
    }
    // A meter on a port with no USB chip behind it: no such check at all.
    EXPECT_FALSE(
        find(setup.check({Kind::Ftdi}, 0x3bc, {"--serial /dev/ttyS0", std::nullopt}), what));
}

TEST(BusSetupChecks, RootMayOpenEverything) {
    GoodSetup setup;
    // lp exists but lists nobody, so root gets through without being a member.
    SystemTree::write(setup.tree.groupFile(), "lp:x:7:\n");
    // Called directly because `GoodSetup::check` would put alice in as the login.
    const auto checks = kt::setup::CheckBusSetup({Kind::Ppdev, {}}, 0x378, setup.tree.roots(),
                                                 {0, 0, "root", {0}}, setup.ftdi);
    EXPECT_TRUE(std::all_of(checks.begin(), checks.end(), [](const kt::setup::SetupCheck& c) {
        return c.ok;
    })) << listing(checks);
}

} // namespace
