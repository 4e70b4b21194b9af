// The bus inventory over a made-up system tree and the FTDI seam: what
// `kt7301 ports` lists for parallel ports and FTDI adapters.

#include "ports/ftdi/libftdi_device.h"
#include "ports/ftdi/recording_ftdi_device.h"
#include "setup/bus_inventory.h"
#include "support/ftdi_probe.h"
#include "support/group_file.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kt::ports::LoginIdentity;
using kt::ports::ftdi::RecordingFtdiDevice;
using kt::setup::PortEntry;
using kt::test::SystemTree;

/// An ordinary user: uid 1000, in group 1000 only unless a case adds lp;
/// the tree's group file records the memberships.
kt::ports::LoginIdentity user(const SystemTree& tree, std::vector<gid_t> groups = {1000}) {
    return kt::test::madeUpLogin("alice", 1000, std::move(groups), tree.groupFile());
}

std::string detail(const kt::setup::PortEntry& entry, const std::string& key) {
    const auto it = std::find_if(entry.details.begin(), entry.details.end(),
                                 [&](const auto& d) { return d.first == key; });
    return it == entry.details.end() ? std::string("<none>") : it->second;
}

TEST(ParallelPortList, NamesEachPortByTheAddressPortTakesInKernelOrder) {
    SystemTree tree;
    tree.loadModule("ppdev");
    tree.addParport(1, 0x3010);
    tree.addParport(0, 0x378);
    tree.addNode(0);
    tree.addNode(1);
    const auto ports = kt::setup::ListParallelPorts(tree.roots(), user(tree, {1000, 7}));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].kind, "parallel");
    EXPECT_EQ(ports[0].name, "888");
    EXPECT_EQ(ports[0].device, (tree.dev() / "parport0").string());
    EXPECT_EQ(detail(ports[0], "base address"), "0x378");
    EXPECT_EQ(detail(ports[0], "ppdev"), "loaded");
    EXPECT_EQ(detail(ports[0], "group"), "lp");
    EXPECT_TRUE(ports[0].usable) << ports[0].whyNot;
    EXPECT_EQ(ports[1].name, "12304");
    EXPECT_NE(ports[1].description.find("parport1 at 0x3010"), std::string::npos);
}

TEST(ParallelPortList, NoParallelSupportIsAnEmptyList) {
    SystemTree tree;
    std::filesystem::remove_all(tree.proc());
    EXPECT_TRUE(kt::setup::ListParallelPorts(tree.roots(), user(tree)).empty());
}

struct UsableCase {
    const char* name;
    bool ppdev;
    bool node;
    std::vector<gid_t> loginGroups;
    const char* holder;
    const char* whyNot; ///< empty: usable
};

void PrintTo(const UsableCase& c, std::ostream* out) {
    *out << c.name;
}

class ParallelUsable : public testing::TestWithParam<UsableCase> {};

TEST_P(ParallelUsable, SaysWhyNotAndTheFix) {
    const auto& c = GetParam();
    SystemTree tree;
    if (c.ppdev)
        tree.loadModule("ppdev");
    tree.addParport(0, 888, c.holder);
    if (c.node)
        tree.addNode(0);
    const auto ports = kt::setup::ListParallelPorts(tree.roots(), user(tree, c.loginGroups));
    ASSERT_EQ(ports.size(), 1u);
    const std::string expected = c.whyNot;
    EXPECT_EQ(ports[0].usable, expected.empty()) << ports[0].whyNot;
    if (!expected.empty()) {
        EXPECT_NE(ports[0].whyNot.find(expected), std::string::npos) << ports[0].whyNot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelUsable,
    testing::Values(
        UsableCase{"AllThere", true, true, {1000, 7}, "none", ""},
        UsableCase{"PpdevNotLoaded", false, true, {1000, 7}, "none", "sudo modprobe ppdev"},
        UsableCase{"NoNode", true, false, {1000, 7}, "none", "no device node"},
        UsableCase{"NotInGroupLp", true, true, {1000}, "none", "sudo usermod -aG lp alice"},
        UsableCase{"HeldByThePrinterDriver", true, true, {1000, 7}, "lp", "sudo rmmod lp"}),
    [](const testing::TestParamInfo<UsableCase>& row) { return std::string(row.param.name); });

TEST(ParallelPortList, AGroupAddedAfterLoginAsksForANewLogin) {
    SystemTree tree;
    tree.loadModule("ppdev");
    tree.addParport(0, 888);
    tree.addNode(0);
    SystemTree::write(tree.groupFile(), "lp:x:7:bob,alice\n");
    const auto ports = kt::setup::ListParallelPorts(tree.roots(), user(tree, {1000}));
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].usable);
    EXPECT_NE(ports[0].whyNot.find("the group was added after it"), std::string::npos)
        << ports[0].whyNot;
}

TEST(FtdiAdapterList, ListsChipTypeSerialAndPlaceAsBusTakesThem) {
    kt::ports::ftdi::RecordingFtdiDevice fake;
    auto r = kt::test::fakeChip("FT4ABC12", "3-2.1");
    auto h = kt::test::fakeChip("FTH1", "1-4");
    h.product = 0x6014;
    h.release = 0x0900;
    h.description = "USB <-> Serial Converter";
    fake.attached = {r, h};
    std::string error = "stale";
    const auto adapters = kt::setup::ListFtdiAdapters(fake, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].kind, "ftdi");
    EXPECT_EQ(adapters[0].name, "ftdi:FT4ABC12");
    EXPECT_EQ(adapters[0].device, "");
    EXPECT_EQ(detail(adapters[0], "chip"), "FT232R");
    EXPECT_EQ(detail(adapters[0], "usb location"), "3-2.1");
    EXPECT_EQ(detail(adapters[0], "usb id"), "0403:6001");
    EXPECT_TRUE(adapters[0].usable);
    EXPECT_EQ(adapters[1].name, "ftdi:FTH1");
    EXPECT_EQ(detail(adapters[1], "chip"), "FT232H");
    EXPECT_NE(adapters[1].description.find("FT232H at USB 1-4"), std::string::npos);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "open"), 0)
        << "listing must leave every adapter free";
}

TEST(FtdiAdapterList, AChipWhoseNodeIsClosedToThisUserSaysHowToOpenIt) {
    kt::ports::ftdi::RecordingFtdiDevice fake;
    auto chip = kt::test::fakeChip("FT4ABC12");
    chip.stringsResult = -4;
    fake.attached = {chip};
    std::string error;
    const auto adapters = kt::setup::ListFtdiAdapters(fake, error);
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].name, "ftdi:usb:1-1")
        << "its place names it when its serial cannot be read";
    EXPECT_FALSE(adapters[0].usable);
    EXPECT_NE(adapters[0].whyNot.find("60-kt7301-ftdi.rules"), std::string::npos);
    EXPECT_NE(adapters[0].whyNot.find("plugdev"), std::string::npos);
}

TEST(FtdiAdapterList, ABusThatCannotBeListedIsAnErrorNotAnEmptyAnswer) {
    kt::ports::ftdi::RecordingFtdiDevice fake;
    fake.listResult = -5;
    std::string error;
    EXPECT_TRUE(kt::setup::ListFtdiAdapters(fake, error).empty());
    EXPECT_NE(error.find("libftdi -5"), std::string::npos) << error;
}

TEST(FtdiAdapterList, RealLibftdiWithNoAdapterGivesAnEmptyListAndNoError) {
    if (kt::test::anyFtdiAttached())
        GTEST_SKIP() << "an FTDI chip is attached to this machine";
    kt::ports::ftdi::LibftdiDevice device;
    std::string error = "stale";
    EXPECT_TRUE(kt::setup::ListFtdiAdapters(device, error).empty());
    EXPECT_EQ(error, "");
}

} // namespace
