#include "ports/device_access_help.h"

#include "support/denied_device.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kt {
namespace {

namespace fs = std::filesystem;

class PermissionHelp : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kt-device-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        device = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(device, ec);
    }
    fs::path device;
};

TEST_F(PermissionHelp, NamesTheGroupThatOwnsTheDevice) {
    const auto group = test::givableGroup();
    if (!group)
        GTEST_SKIP() << "no group to give the device to";
    test::giveTo(device, *group, 0660);
    EXPECT_EQ(permissionHelp(device.string(), "usual"), "(add the user to group " + *group +
                                                            ": usermod -aG " + *group +
                                                            " USER, then log in again)");
}

TEST_F(PermissionHelp, AGroupWithoutReadAndWriteIsNotWorthJoining) {
    const auto group = test::givableGroup();
    if (!group)
        GTEST_SKIP() << "no group to give the device to";
    for (const mode_t mode : {0600U, 0640U, 0620U}) {
        SCOPED_TRACE(mode);
        test::giveTo(device, *group, mode);
        const std::string help = permissionHelp(device.string(), "usual");
        EXPECT_EQ(help, "(no group of users may use " + device.string() +
                            ": give it to group usual (chgrp usual " + device.string() +
                            "; chmod g+rw " + device.string() +
                            "), then add the user to group usual: usermod -aG usual USER, then "
                            "log in again)");
    }
}

TEST_F(PermissionHelp, RootsGroupIsNeverProposed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to root's group";
    ASSERT_EQ(::chown(device.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    const std::string help = permissionHelp(device.string(), "dialout");
    EXPECT_EQ(help.find("group root"), std::string::npos) << help;
    EXPECT_NE(help.find("usermod -aG dialout USER"), std::string::npos) << help;
}

TEST_F(PermissionHelp, AnUnreadableDeviceGetsTheUsualGroup) {
    EXPECT_EQ(permissionHelp("/dev/kt-no-such-device", "lp"),
              "(add the user to group lp: usermod -aG lp USER, then log in again)");
}

} // namespace
} // namespace kt
