// A board subcommand's session on the FTDI seam's fake, in this process: an
// adapter unplugged in the middle of a Write is said once, by the subcommand
// from the outcome, and not also by the backend the moment it happens.

#include "cli/board_operation.h"
#include "cli/board_result.h"
#include "cli/exit_codes.h"
#include "support/system_tree.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace {

using kt::ports::ftdi::RecordingFtdiDevice;

struct CapturedStderr {
    std::ostringstream text;
    std::streambuf* saved = std::cerr.rdbuf(text.rdbuf());
    ~CapturedStderr() { std::cerr.rdbuf(saved); }
};

struct SessionOnFakeAdapter : testing::Test {
    kt::test::SystemTree tree; // no parallel port: --bus auto takes the one adapter
    kt::ports::ftdi::RecordingFtdiDevice chip;
    kt::cli::BoardSettings settings;
    SessionOnFakeAdapter() {
        chip.attached = {kt::test::fakeChip("FT4ABC12")};
        chip.keepBytes = false;
        settings.hardware.bus = {kt::hardware::BusChoice::Kind::Auto, {}};
        settings.hardware.busEnvironment = kt::test::fakeBusEnvironment(tree, chip);
    }
};

TEST_F(SessionOnFakeAdapter, AnUnplugDuringAWriteIsOneLineOnStderrWithItsReason) {
    // A Write's transfers: 3 single levels, then the bit loop's; the first of those fails.
    chip.failAfterTransfers = 3;
    chip.failCode = -666;
    chip.failText = "USB device unavailable";
    const kt::programming::WriteFieldValues values;

    CapturedStderr stderrText;
    std::string error;
    auto session = kt::cli::BoardSession::open(settings, false, error);
    ASSERT_TRUE(session) << error;
    const std::string beforeWrite = stderrText.text.str();
    auto outcome = kt::cli::RunBoard(*session, {.operation = "write", .write = &values});
    EXPECT_EQ(stderrText.text.str(), beforeWrite) << "the backend said the failure itself";

    EXPECT_EQ(outcome.exitCode, kt::cli::ExitDeviceFailed);
    EXPECT_FALSE(outcome.result.value("ok", true));
    const auto said = outcome.result.value("error", std::string());
    EXPECT_EQ(said.rfind("port writes were lost: writing to FTDI 0403:6001 (FT232R) with serial "
                         "number \"FT4ABC12\" failed "
                         "(libftdi -666: USB device unavailable): the adapter was probably "
                         "unplugged",
                         0),
              0u)
        << said;

    // What the subcommands do with a failed outcome: one line for it.
    kt::cli::Fail(outcome.exitCode, said);
    const std::string afterWrite = stderrText.text.str().substr(beforeWrite.size());
    EXPECT_EQ(afterWrite, "kt7301: " + said + "\n");
    EXPECT_EQ(beforeWrite.find("writing to"), std::string::npos) << beforeWrite;
}

TEST_F(SessionOnFakeAdapter, TheWindowsBackendStillSaysItOnceItself) {
    // The window reads nothing back after a Write: its backend's line is all it shows.
    chip.failAfterTransfers = 3;
    std::ostringstream diagnostics;
    kt::hardware::AutoPortAccess port(settings.hardware.busEnvironment, diagnostics);
    ASSERT_TRUE(port.open(888)) << port.lastError();
    const std::string chosen = diagnostics.str();
    for (int i = 0; i < 6; ++i)
        port.writeWord(888, static_cast<std::uint16_t>(i));
    port.writeRepeated(888, 4, 100'000);
    port.endOfOperation();
    const std::string said = diagnostics.str().substr(chosen.size());
    EXPECT_EQ(said, "kt: " + port.lastError() + "\n");
}

} // namespace
