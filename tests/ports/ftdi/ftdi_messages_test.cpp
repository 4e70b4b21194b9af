// Each libftdi result the FTDI backend handles, and the message the operator reads.

#include "ports/ftdi/ftdi_device.h"
#include "ports/ftdi/ftdi_messages.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace {

using kt::ports::PortError;

constexpr kt::ports::ftdi::FtdiUsbId FT2232H{0x0403, 0x6010, "FT2232H"};

struct OpenCase {
    const char* name;
    int code;
    const char* libraryText;
    std::optional<kt::ports::PortError> kind; ///< empty: "not here", try the next id
    std::vector<const char*> mentions;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
    *out << c.name;
}

class FtdiOpenMessage : public testing::TestWithParam<OpenCase> {};

TEST_P(FtdiOpenMessage, SaysWhatHappenedOnWhichIdsAndWhatToDo) {
    const auto& c = GetParam();
    const auto failure = kt::ports::ftdi::ftdiOpenFailure(c.code, c.libraryText, FT2232H, "");
    ASSERT_EQ(failure.has_value(), c.kind.has_value());
    if (!failure)
        return;
    EXPECT_EQ(failure->kind, *c.kind);
    for (const char* words : c.mentions)
        EXPECT_NE(failure->message.find(words), std::string::npos)
            << "\"" << words << "\" missing in: " << failure->message;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FtdiOpenMessage,
    testing::Values(
        OpenCase{"NotFound", -3, "device not found", std::nullopt, {}},
        OpenCase{"ConfigurationRefused",
                 -3,
                 "unable to set usb configuration. Make sure the default FTDI driver is not in use",
                 kt::ports::PortError::Busy,
                 {"0403:6010", "FT2232H", "another driver or program"}},
        OpenCase{
            "UsbOpenFailed",
            -4,
            "usb_open() failed",
            PortError::PermissionDenied,
            {"0403:6010", "permission", "60-kt7301-ftdi.rules", "plugdev", "usb_open() failed"}},
        OpenCase{"NoPermissionToDetachTheSerialDriver",
                 -8,
                 "inappropriate permissions on device!",
                 PortError::PermissionDenied,
                 {"0403:6010", "permission", "60-kt7301-ftdi.rules", "plugdev"}},
        OpenCase{"ClaimedByAnotherProgram",
                 -5,
                 "unable to claim usb device. Make sure the default FTDI driver is not in use",
                 PortError::Busy,
                 {"0403:6010", "in use by another program", "close the other program"}},
        OpenCase{"ResetFailed",
                 -6,
                 "ftdi_usb_reset failed",
                 PortError::SystemError,
                 {"0403:6010", "libftdi -6", "ftdi_usb_reset failed", "plug it in again"}},
        OpenCase{"SerialNumberUnreadable",
                 -9,
                 "unable to fetch serial number",
                 PortError::SystemError,
                 {"0403:6010", "libftdi -9", "plug it in again"}},
        OpenCase{"NoLibusb",
                 kt::ports::ftdi::FtdiDevice::kNoContext,
                 "libusb could not be started",
                 PortError::SystemError,
                 {"libusb", "/dev/bus/usb"}}),
    [](const testing::TestParamInfo<OpenCase>& row) { return std::string(row.param.name); });

TEST(FtdiMessages, NoDeviceListsEveryIdAndNamesTheSerialNumberWhenOneWasAsked) {
    const auto any = kt::ports::ftdi::ftdiNoDevice("");
    EXPECT_EQ(any.kind, kt::ports::PortError::NoSuchPort);
    for (const char* id : {"0403:6001", "0403:6010", "0403:6014", "0403:6011", "0403:6015"})
        EXPECT_NE(any.message.find(id), std::string::npos) << any.message;
    EXPECT_NE(any.message.find("lsusb"), std::string::npos) << any.message;

    const auto bySerial = kt::ports::ftdi::ftdiNoDevice("FT9XYZ");
    EXPECT_NE(bySerial.message.find("\"FT9XYZ\""), std::string::npos) << bySerial.message;
    EXPECT_NE(bySerial.message.find("iSerial"), std::string::npos) << bySerial.message;
}

struct WriteCase {
    const char* name;
    int code;
    const char* libraryText;
    kt::ports::PortError kind;
    const char* mentions;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class FtdiWriteMessage : public testing::TestWithParam<WriteCase> {};

TEST_P(FtdiWriteMessage, NamesTheDeviceAndTheCause) {
    const auto& c = GetParam();
    const auto failure = kt::ports::ftdi::ftdiWriteFailure(c.code, c.libraryText, FT2232H, "FT77");
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_NE(failure.message.find("0403:6010"), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("\"FT77\""), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find(c.mentions), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("dropped"), std::string::npos) << failure.message;
}

INSTANTIATE_TEST_SUITE_P(Codes, FtdiWriteMessage,
                         testing::Values(WriteCase{"TransferFailed", -1, "usb bulk write failed",
                                                   kt::ports::PortError::DeviceGone, "unplugged"},
                                         WriteCase{"DeviceGone", -666, "USB device unavailable",
                                                   PortError::DeviceGone, "unplugged"},
                                         WriteCase{"ShortWrite", 512, "all fine",
                                                   PortError::SystemError, "libftdi 512"}),
                         [](const testing::TestParamInfo<WriteCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(FtdiMessages, ASetupStepThatFailsIsNamed) {
    const auto failure = kt::ports::ftdi::ftdiSetupFailure(
        "bit-bang mode", -1, "can't enable bitbang mode", FT2232H, "");
    EXPECT_EQ(failure.kind, kt::ports::PortError::SystemError);
    EXPECT_NE(failure.message.find("bit-bang mode on FTDI 0403:6010"), std::string::npos)
        << failure.message;
}

} // namespace
