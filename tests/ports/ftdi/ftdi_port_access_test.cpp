// The FTDI backend through its recording seam: the byte stream the chip would
// replay, decoded by the board model; how writes are grouped into transfers;
// the open sequence; a chip unplugged in the middle of a Write.

#include "ports/ftdi/ftdi_port_access.h"
#include "ports/ftdi/recording_ftdi_device.h"
#include "ports/parallel/recording_port_access.h"
#include "programming/bus_sequence.h"
#include "sim/bus_fixtures.h"
#include "sim/bus_receiver.h"
#include "trace/vcd_trace.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

using kt::ports::ftdi::FtdiPortAccess;
using kt::ports::ftdi::RecordingFtdiDevice;
using kt::sim::test::Words;

std::optional<Words> decode(const std::vector<std::uint8_t>& stream) {
    kt::sim::BusReceiver board;
    for (const auto level : stream)
        board.onLevel(level);
    return board.latchedImage();
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class FtdiBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(create({kt::ports::ftdi::RecordingFtdiDevice::Attached{}}));
    }

    bool create(std::vector<kt::ports::ftdi::RecordingFtdiDevice::Attached> chips,
                std::string serial = {}) {
        auto owned = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
        owned->attached = std::move(chips);
        device = owned.get();
        port = std::make_unique<kt::ports::ftdi::FtdiPortAccess>(std::move(owned),
                                                                 std::move(serial), diag);
        return port->open(888);
    }

    std::vector<std::size_t> transferSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& t : device->transfers)
            sizes.push_back(t.size());
        return sizes;
    }

    std::ostringstream diag;
    kt::ports::ftdi::RecordingFtdiDevice* device = nullptr;
    std::unique_ptr<kt::ports::ftdi::FtdiPortAccess> port;
};

TEST_F(FtdiBackend, AWriteReachesTheChipLevelForLevelAndDecodesToItsImage) {
    std::mt19937 random(20261216);
    std::vector<Words> images{kt::sim::test::DefaultWords, kt::sim::test::MixedWords};
    for (int i = 0; i < 8; ++i) {
        Words words{};
        for (auto& w : words)
            w = static_cast<std::uint32_t>(random());
        images.push_back(words);
    }
    for (const auto& words : images) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0 " << words[0]);
        device->transfers.clear();
        kt::ports::parallel::RecordingPortAccess reference;
        kt::sim::test::PlayWrite(words, reference);
        kt::sim::test::PlayWrite(words, *port);

        const auto stream = device->stream();
        ASSERT_EQ(stream.size(), kt::programming::WritesPerWrite);
        const auto levels = reference.values();
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), levels.begin()))
            << "one byte per port write, in order";
        EXPECT_EQ(decode(stream), words);
    }
    EXPECT_TRUE(diag.str().empty()) << diag.str();
}

class StillTicks final : public kt::ports::TickSource {
public:
    std::uint32_t now() const override { return 0; }
};

TEST_F(FtdiBackend, ATracedWriteReachesTheChipInTheSameTransfers) {
    const auto path = std::filesystem::path(testing::TempDir()) / "ftdi_traced_write.vcd";
    StillTicks ticks;
    {
        kt::trace::TracingPortAccess traced(*port, ticks, path.string());
        ASSERT_TRUE(traced.traceError().empty()) << traced.traceError();
        kt::sim::test::PlayWrite(kt::sim::test::DefaultWords, traced);
        traced.endOfOperation();
        EXPECT_EQ(traced.writesTraced(), kt::programming::WritesPerWrite);
    }
    EXPECT_EQ(device->transferCount, 6u) << "the trace passes the flush on";
    EXPECT_EQ(decode(device->stream()), kt::sim::test::DefaultWords);
    std::filesystem::remove(path);
}

TEST_F(FtdiBackend, AWriteTakesSixTransfersAndTheSingleLevelsTravelAlone) {
    kt::sim::test::PlayWrite(kt::sim::test::DefaultWords, *port);

    // 4, 4, 6 one by one; the bit loop's 96,960 levels as 65,536 + 31,424; 4.
    EXPECT_EQ(transferSizes(), (std::vector<std::size_t>{1, 1, 1, 65'536, 31'424, 1}));
    EXPECT_EQ(device->transfers[0], std::vector<std::uint8_t>{4});
    EXPECT_EQ(device->transfers[2], std::vector<std::uint8_t>{6});
    EXPECT_EQ(device->transfers[5], std::vector<std::uint8_t>{4});
}

TEST_F(FtdiBackend, SingleWritesGoOutAtOnceInCallOrder) {
    // A press: 1, a wait, 0; the end of a Read: 0.
    port->writeWord(888, 1);
    EXPECT_EQ(device->transferCount, 1u) << "the press must not wait for a flush";
    port->writeWord(888, 0);
    port->writeWord(888, 0);
    EXPECT_EQ(device->transfers, (std::vector<std::vector<std::uint8_t>>{{1}, {0}, {0}}));
}

TEST_F(FtdiBackend, HeldLevelsLeaveBeforeTheNextSingleWriteOrAtAFlush) {
    port->writeRepeated(888, 14, 5);
    port->writeRepeated(888, 10, 3);
    EXPECT_EQ(device->transferCount, 0u) << "repeated writes are held";
    port->writeWord(888, 4);
    EXPECT_EQ(device->transfers,
              (std::vector<std::vector<std::uint8_t>>{{14, 14, 14, 14, 14, 10, 10, 10}, {4}}));

    port->writeRepeated(888, 2, 2);
    port->flushWrites();
    port->flushWrites(); // nothing left: no empty transfer
    port->writeRepeated(888, 6, 1);
    port->endOfOperation();
    EXPECT_EQ(transferSizes(), (std::vector<std::size_t>{8, 1, 2, 1}));
}

using kt::ports::ftdi::LentFtdiDevice;

TEST(FtdiBackendEnd, LevelsStillHeldGoOutBeforeTheChipIsClosed) {
    kt::ports::ftdi::RecordingFtdiDevice chip;
    chip.attached = {kt::ports::ftdi::RecordingFtdiDevice::Attached{}};
    {
        FtdiPortAccess port(std::make_unique<LentFtdiDevice>(chip));
        ASSERT_TRUE(port.open(888));
        port.writeRepeated(888, 6, 7);
        EXPECT_EQ(chip.transferCount, 0u);
    }
    EXPECT_EQ(chip.transfers,
              (std::vector<std::vector<std::uint8_t>>{std::vector<std::uint8_t>(7, 6)}));
    EXPECT_EQ(chip.calls.back(), "close");
}

TEST_F(FtdiBackend, TheAddressIsIgnoredAndOnlyTheLowByteDrivesTheLines) {
    port->writeWord(0x3BC, 6);
    port->writeWord(0x278, 0x0104);
    EXPECT_EQ(device->stream(), (std::vector<std::uint8_t>{6, 4}));
    EXPECT_NE(diag.str().find("high byte"), std::string::npos);
    EXPECT_EQ(lineCount(diag.str()), 1u);
}

TEST_F(FtdiBackend, OpeningSetsTheRateBeforeBitBangModeOnTheFourLowPins) {
    EXPECT_EQ(device->calls, (std::vector<std::string>{"open", "baud", "chunk", "bitbang"}));
    EXPECT_EQ(device->bitBangOutputs, 0x0F);
    EXPECT_EQ(device->chunkSize, kt::ports::ftdi::FtdiPortAccess::kTransferBytes);
    EXPECT_TRUE(port->lastError().empty());
}

struct RateCase {
    const char* name;
    kt::ports::ftdi::FtdiClock clock;
    int baud;
    int writesPerBaud;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.name;
}

class FtdiRate : public FtdiBackend, public testing::WithParamInterface<RateCase> {};

TEST_P(FtdiRate, OneWriteLastsTwoMicroseconds) {
    const auto& c = GetParam();
    kt::ports::ftdi::RecordingFtdiDevice::Attached chip;
    chip.clock = c.clock;
    ASSERT_TRUE(create({chip}));
    EXPECT_EQ(device->baudRate, c.baud);
    EXPECT_EQ(device->baudRate * c.writesPerBaud, 500'000) << "writes per second";
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, FtdiRate,
    testing::Values(RateCase{"FullSpeedChip", kt::ports::ftdi::FtdiClock::FullSpeed, 31'250, 16},
                    RateCase{"HighSpeedChip", kt::ports::ftdi::FtdiClock::HighSpeed, 100'000, 5}),
    [](const testing::TestParamInfo<RateCase>& row) { return std::string(row.param.name); });

TEST_F(FtdiBackend, TheKnownIdsAreTriedInOrderAndTheSerialPicksTheChip) {
    kt::ports::ftdi::RecordingFtdiDevice::Attached ft232h;
    ft232h.product = 0x6014;
    ft232h.serial = "FT0AAA";
    ASSERT_TRUE(create({ft232h}));
    EXPECT_EQ(device->openAttempts, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                                        {0x0403, 0x6001}, {0x0403, 0x6010}, {0x0403, 0x6014}}));
    ASSERT_TRUE(port->openedChip());
    EXPECT_EQ(port->openedChip()->product, 0x6014);

    kt::ports::ftdi::RecordingFtdiDevice::Attached first, second;
    first.serial = "A1";
    second.serial = "B2";
    second.product = 0x6010;
    ASSERT_TRUE(create({first, second}, "B2"));
    EXPECT_EQ(device->openIndex, 1u);

    EXPECT_FALSE(create({first, second}, "C3"));
    EXPECT_EQ(port->lastErrorKind(), kt::ports::PortError::NoSuchPort);
    EXPECT_NE(port->lastError().find("\"C3\""), std::string::npos) << port->lastError();
    EXPECT_EQ(device->openAttempts.size(), kt::ports::ftdi::kFtdiUsbIds.size());
}

TEST_F(FtdiBackend, AChipThatCannotBeOpenedStopsTheSearchWithItsReason) {
    kt::ports::ftdi::RecordingFtdiDevice::Attached locked;
    locked.openResult = -4;
    locked.openError = "usb_open() failed";
    kt::ports::ftdi::RecordingFtdiDevice::Attached other;
    other.product = 0x6010;
    EXPECT_FALSE(create({locked, other}));
    EXPECT_EQ(port->lastErrorKind(), kt::ports::PortError::PermissionDenied);
    EXPECT_EQ(device->openAttempts.size(), 1u) << "a device that is there is not passed over";

    port->writeWord(888, 1);
    EXPECT_EQ(device->writeCalls, 0u);
    EXPECT_NE(diag.str().find("before the FTDI adapter was opened"), std::string::npos);
}

TEST_F(FtdiBackend, AChipThatRefusesBitBangModeIsClosedAgain) {
    kt::ports::ftdi::RecordingFtdiDevice::Attached chip;
    auto owned = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
    owned->attached = {chip};
    owned->bitBangResult = -1;
    device = owned.get();
    port = std::make_unique<kt::ports::ftdi::FtdiPortAccess>(std::move(owned), std::string{}, diag);
    EXPECT_FALSE(port->open(888));
    EXPECT_EQ(port->lastErrorKind(), kt::ports::PortError::SystemError);
    EXPECT_NE(port->lastError().find("bit-bang mode"), std::string::npos) << port->lastError();
    EXPECT_EQ(device->calls.back(), "close");
}

TEST_F(FtdiBackend, AnUnplugInTheMiddleOfAWriteIsReportedOnceAndTheRestDropped) {
    device->failAfterTransfers = 3; // 4, 4 and 6 arrive; the bit loop's first transfer fails
    device->failCode = -1;
    kt::sim::test::PlayWrite(kt::sim::test::DefaultWords, *port);
    port->writeWord(888, 1); // a Read after it
    port->endOfOperation();

    EXPECT_EQ(device->transferCount, 3u);
    EXPECT_EQ(device->writeCalls, 4u) << "no USB call after the failure";
    EXPECT_EQ(port->lastErrorKind(), kt::ports::PortError::DeviceGone);
    EXPECT_NE(port->lastError().find("0403:6001"), std::string::npos) << port->lastError();
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();
    EXPECT_NE(diag.str().find("unplugged"), std::string::npos) << diag.str();
}

TEST(FtdiBackendForACaller, AnUnplugIsLeftToTheCallerAndNotSaidOnDiagnostics) {
    auto owned = std::make_unique<kt::ports::ftdi::RecordingFtdiDevice>();
    owned->attached = {kt::ports::ftdi::RecordingFtdiDevice::Attached{}};
    owned->failAfterTransfers = 3;
    owned->failCode = -666;
    kt::ports::ftdi::RecordingFtdiDevice* device = owned.get();
    std::ostringstream diag;
    kt::ports::ftdi::FtdiPortAccess port(std::move(owned), {}, diag,
                                         kt::ports::LostWritesReport::Caller);
    ASSERT_TRUE(port.open(888));
    kt::sim::test::PlayWrite(kt::sim::test::DefaultWords, port);
    port.writeWord(888, 0x106); // a high byte is no lost write: still said
    port.endOfOperation();

    EXPECT_EQ(device->writeCalls, 4u) << "no USB call after the failure";
    EXPECT_EQ(port.lastErrorKind(), kt::ports::PortError::DeviceGone);
    EXPECT_NE(port.lastError().find("unplugged"), std::string::npos) << port.lastError();
    EXPECT_EQ(lineCount(diag.str()), 1u) << diag.str();
    EXPECT_NE(diag.str().find("high byte"), std::string::npos) << diag.str();
}

TEST_F(FtdiBackend, AReopenAfterAFailedWriteClocksAtTheRateOfTheFirstOpen) {
    const int firstRate = device->effectiveBaudRate;
    EXPECT_EQ(firstRate, device->baudRate);
    device->failAfterTransfers = 0;
    port->writeWord(888, 4);
    ASSERT_FALSE(port->lastError().empty());

    device->failAfterTransfers.reset();
    device->calls.clear();
    ASSERT_TRUE(port->open(888));
    EXPECT_EQ(device->effectiveBaudRate, firstRate)
        << "libftdi's bit-bang flag survived the close and multiplied the rate";
    EXPECT_EQ(device->calls,
              (std::vector<std::string>{"close", "open", "reset", "baud", "chunk", "bitbang"}));
    port->writeWord(888, 6);
    EXPECT_EQ(device->stream().back(), 6) << "the reopened chip takes writes again";
}

} // namespace
