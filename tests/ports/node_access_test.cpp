// The one access check over a made-up login and a group file standing in for
// the system's group database; and, through a child that drops root, the
// kernel's own answer for an ACL that the owner, group and mode do not show.

#include "ports/node_access.h"

#include "support/denied_device.h"
#include "support/group_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace kt::ports {
namespace {

namespace fs = std::filesystem;

/// A node (a plain file) whose group is not root's, and a group file that
/// names that group dialout.
class StandInNode : public testing::Test {
public:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt-node-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        node = dir / "ttyUSB0";
        std::ofstream(node).put('\n');
        // Root's files belong to root's group, which is never worth joining.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(node.c_str(), 0, 4242), 0);
        }
        ASSERT_EQ(::chmod(node.c_str(), 0660), 0);
        struct stat st {};
        ::stat(node.c_str(), &st);
        gid = st.st_gid;
        groups("bob");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void groups(const std::string& dialoutMembers) {
        std::ofstream(dir / "group")
            << "root:x:0:\ndialout:x:" << gid << ":" << dialoutMembers << "\n";
    }
    LoginIdentity ann(std::vector<gid_t> loginGroups = {}) const {
        return test::madeUpLogin("ann", 54321, std::move(loginGroups), dir / "group");
    }
    NodeAccess check(const LoginIdentity& login) const {
        return checkNodeAccess("/dev/ttyUSB0", node.string(), login, "dialout");
    }

    fs::path dir, node;
    gid_t gid = 0;
};

struct AccessCase {
    const char* name;
    std::function<void(StandInNode&)> arrange;
    bool annHoldsTheGroup;
    std::string problem; ///< empty: ann may read and write
};

class NodeAccessCases : public StandInNode, public testing::WithParamInterface<AccessCase> {};

TEST_P(NodeAccessCases, SaysWhyNotAndTheFix) {
    const auto& c = GetParam();
    if (c.arrange)
        c.arrange(*this);
    const auto login = c.annHoldsTheGroup ? ann({gid}) : ann();
    const auto access = check(login);
    EXPECT_TRUE(access.present);
    EXPECT_EQ(access.groupName, "dialout");
    EXPECT_EQ(access.mayReadWrite, c.problem.empty()) << access.problem;
    EXPECT_EQ(access.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeAccessCases,
    testing::Values(
        AccessCase{"InTheGroup", nullptr, true, ""},
        AccessCase{"NotInTheGroup", nullptr, false,
                   "ann is not in group dialout, which may use /dev/ttyUSB0: sudo usermod -aG "
                   "dialout ann, then log out and in again"},
        AccessCase{"AddedAfterThisLogin", [](StandInNode& n) { n.groups("bob,ann"); }, false,
                   "ann is in group dialout but this login is not yet (the group was added "
                   "after it): log out and in again, or run newgrp dialout in this shell"},
        AccessCase{"GroupWithoutWrite", [](StandInNode& n) { ::chmod(n.node.c_str(), 0640); }, true,
                   "no group of users may use /dev/ttyUSB0 (group dialout, mode 0640): give it "
                   "to group dialout: sudo chgrp dialout /dev/ttyUSB0 && sudo chmod g+rw "
                   "/dev/ttyUSB0 (a udev rule keeps it so after a replug), then sudo usermod "
                   "-aG dialout ann and log in again"},
        // Open to everyone: the node opens although ann holds no group.
        AccessCase{"OpenToAll", [](StandInNode& n) { ::chmod(n.node.c_str(), 0666); }, false, ""},
        // The kernel looks at the group bits for a member, not the others' bits.
        AccessCase{"MemberShutOutWhileOthersMay",
                   [](StandInNode& n) { ::chmod(n.node.c_str(), 0606); }, true,
                   "no group of users may use /dev/ttyUSB0 (group dialout, mode 0606): give it "
                   "to group dialout: sudo chgrp dialout /dev/ttyUSB0 && sudo chmod g+rw "
                   "/dev/ttyUSB0 (a udev rule keeps it so after a replug), then sudo usermod "
                   "-aG dialout ann and log in again"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StandInNode, RootMayAndAMissingNodeIsNotAPermissionProblem) {
    LoginIdentity root = ann();
    root.uid = 0;
    ::chmod(node.c_str(), 0600);
    EXPECT_TRUE(check(root).mayReadWrite);

    fs::remove(node);
    const auto missing = check(ann());
    EXPECT_FALSE(missing.present);
    EXPECT_FALSE(missing.mayReadWrite);
    EXPECT_EQ(missing.problem, "");
}

TEST_F(StandInNode, GroupMembershipWithoutANode) {
    EXPECT_EQ(groupMembershipProblem("dialout", ann({gid})), "");
    EXPECT_EQ(groupMembershipProblem("dialout", ann()),
              "ann is not in group dialout: sudo usermod -aG dialout ann, then log out and in "
              "again");
    EXPECT_EQ(groupMembershipProblem("plugdev", ann()),
              "there is no group plugdev on this system: create it (sudo groupadd plugdev), add "
              "the user (sudo usermod -aG plugdev ann) and log in again");
}

TEST_F(StandInNode, OpenFailureHelpIsTheCheckInParentheses) {
    EXPECT_EQ(permissionHelp(node.string(), ann(), "dialout"),
              "(ann is not in group dialout, which may use " + node.string() +
                  ": sudo usermod -aG dialout ann, then log out and in again)");
    EXPECT_EQ(permissionHelp(node.string(), ann({gid}), "dialout"),
              "(owner, group and mode let ann read and write it, so something else refused: a "
              "security module, or the driver)");
}

// An access ACL entry for one user (what udev's uaccess tag gives the seat's
// user), written in the kernel's extended-attribute form.
bool grantUserByAcl(const fs::path& file, uid_t user) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    struct {
        std::uint32_t version = 2;
        Entry entries[5];
    } acl{2,
          {{0x01, 6, ~0U},   // owner rw
           {0x02, 6, user},  // the user rw
           {0x04, 0, ~0U},   // owning group none
           {0x10, 6, ~0U},   // mask rw
           {0x20, 0, ~0U}}}; // others none
    return ::setxattr(file.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) == 0;
}

TEST_F(StandInNode, AnAclGrantsTheRunningLoginWhatTheModeDoesNot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the file to another user";
    ASSERT_EQ(::chown(node.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0); // for nobody to reach the node
    if (!grantUserByAcl(node, 65534))
        GTEST_SKIP() << "the temporary folder's file system keeps no ACLs";
    // In the child, this process is nobody, in no group.
    const auto verdict = test::runDenied([&] {
        const auto access =
            checkNodeAccess(node.string(), node.string(), LoginIdentity::current(), "dialout");
        return std::string(access.mayReadWrite ? "may" : "may not: " + access.problem);
    });
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, "may");
}

} // namespace
} // namespace kt::ports
