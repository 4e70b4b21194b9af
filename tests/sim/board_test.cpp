#include "sim/simulated_board.h"

#include "bus_fixtures.h"
#include "ports/parallel/recording_port_access.h"
#include "sim/bus_receiver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace kt::sim {
namespace {

using test::DefaultWords;
using test::MixedWords;
using test::PlayWrite;
using test::Words;
using Outcome = BusReceiver::Outcome;

std::vector<std::uint16_t> RecordedWrite(const Words& words) {
    ports::parallel::RecordingPortAccess port;
    PlayWrite(words, port);
    return port.values();
}

BusReceiver Receive(const std::vector<std::uint16_t>& levels) {
    BusReceiver receiver;
    for (auto level : levels)
        receiver.onLevel(static_cast<std::uint8_t>(level));
    return receiver;
}

// --- The bus receiver fed with the recorded levels of a Write ------------------

struct ImageCase {
    const char* name;
    Words words;
    friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
};

class RecordedWriteTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(RecordedWriteTest, LatchesTheImageThatWasClockedOut) {
    const auto levels = RecordedWrite(GetParam().words);
    ASSERT_EQ(levels.size(), programming::WritesPerWrite);

    const BusReceiver receiver = Receive(levels);
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), GetParam().words);
    EXPECT_EQ(receiver.lastOutcome(), Outcome::Accepted);
    EXPECT_EQ(receiver.acceptedRuns(), 1u);
    EXPECT_EQ(receiver.rejectedRuns(), 0u);
    EXPECT_EQ(receiver.bitsSampled(), 320);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RecordedWriteTest,
    ::testing::Values(ImageCase{"DefaultFields", DefaultWords}, ImageCase{"Mixed", MixedWords},
                      ImageCase{"AllZero", Words{}},
                      ImageCase{"AllOnes", Words{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}},
                      // First and last bit of every word set: catches an off-by-one in the shift.
                      ImageCase{"EdgeBits",
                                Words{0x80000001, 0x80000001, 0x80000001, 0x80000001, 0x80000001,
                                      0x80000001, 0x80000001, 0x80000001, 0x80000001, 0x80000001}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Damaged runs --------------------------------------------------------------

// Offsets into a recorded Write: 3 framing writes, then 303 writes per bit.
constexpr std::size_t BitStart = 3;
constexpr std::size_t WritesPerBit = 3 * programming::WritesPerPhase;

struct DamageCase {
    const char* name;
    void (*damage)(std::vector<std::uint16_t>&);
    Outcome outcome;
    int bits;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedRunTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedRunTest, IsRejectedAndKeepsThePreviousImage) {
    // A good run first: a rejected one must not disturb what it latched.
    auto levels = RecordedWrite(DefaultWords);
    auto damaged = RecordedWrite(MixedWords);
    GetParam().damage(damaged);
    levels.insert(levels.end(), damaged.begin(), damaged.end());

    const BusReceiver receiver = Receive(levels);
    EXPECT_EQ(receiver.lastOutcome(), GetParam().outcome);
    EXPECT_EQ(receiver.bitsSampled(), GetParam().bits);
    EXPECT_EQ(receiver.acceptedRuns(), 1u);
    EXPECT_EQ(receiver.rejectedRuns(), 1u);
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), DefaultWords);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DamagedRunTest,
    ::testing::Values(DamageCase{"CutShortByOneBit",
                                 [](std::vector<std::uint16_t>& v) {
                                     // Drop the last bit, keep the closing level 4.
                                     v.erase(v.end() - 1 - WritesPerBit, v.end() - 1);
                                 },
                                 Outcome::WrongBitCount, 319},
                      DamageCase{"EnableDroppedAfterTenBits",
                                 [](std::vector<std::uint16_t>& v) {
                                     v.resize(BitStart + 10 * WritesPerBit);
                                     v.push_back(programming::bus_level::Rest);
                                 },
                                 Outcome::WrongBitCount, 10},
                      DamageCase{"OneExtraBit",
                                 [](std::vector<std::uint16_t>& v) {
                                     const auto lastBit = v.end() - 1 - WritesPerBit;
                                     const std::vector<std::uint16_t> copy(lastBit, v.end() - 1);
                                     v.insert(v.end() - 1, copy.begin(), copy.end());
                                 },
                                 Outcome::WrongBitCount, 321},
                      DamageCase{"DataMovesWhileClockLow",
                                 [](std::vector<std::uint16_t>& v) {
                                     // Middle of the low phase of bit 100: flip the data line
                                     // for one write, clock staying low.
                                     const std::size_t at = BitStart + 100 * WritesPerBit +
                                                            programming::WritesPerPhase + 50;
                                     ASSERT_FALSE(v[at] & 4u);
                                     v[at] ^= 8u;
                                 },
                                 Outcome::DataMovedWhileClockLow, 320}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The board as a port backend -----------------------------------------------

class FakeMeter final : public MeterLink {
public:
    void buttonPressed() override { ++presses; }
    void imageLatched(const BusReceiver::Image& image) override { latched.push_back(image); }
    int presses = 0;
    std::vector<BusReceiver::Image> latched;
};

TEST(SimulatedBoard, OpensOnlyAt888) {
    for (const std::uint16_t base : std::initializer_list<std::uint16_t>{0x3BC, 0x278, 0x37A, 0}) {
        SimulatedBoard board;
        EXPECT_FALSE(board.open(base)) << base;
        EXPECT_NE(board.lastError().find("888"), std::string::npos) << board.lastError();
    }
    SimulatedBoard board;
    EXPECT_TRUE(board.open(0x378));
    EXPECT_EQ(board.lastError(), "");
}

TEST(SimulatedBoard, WriteLatchesTheImageAndTellsTheMeterOnce) {
    FakeMeter meter;
    SimulatedBoard board(&meter);
    ASSERT_TRUE(board.open(888));
    PlayWrite(MixedWords, board);

    const BusReceiver receiver = board.receiver();
    ASSERT_TRUE(receiver.latchedImage().has_value());
    EXPECT_EQ(*receiver.latchedImage(), MixedWords);
    ASSERT_EQ(meter.latched.size(), 1u);
    EXPECT_EQ(meter.latched[0], MixedWords);
    EXPECT_EQ(meter.presses, 0) << "a Write must never press the button";
    EXPECT_EQ(board.dataRegister(), programming::bus_level::Rest);
}

TEST(SimulatedBoard, WithTheBusUnpluggedWritesAreLostAndTheButtonStillWorks) {
    FakeMeter meter;
    SimulatedBoard board(&meter);
    ASSERT_TRUE(board.open(888));
    PlayWrite(DefaultWords, board);
    board.setBusConnected(false);
    PlayWrite(MixedWords, board);
    board.writeWord(888, 1);
    board.writeWord(888, 0);

    ASSERT_EQ(meter.latched.size(), 1u);
    EXPECT_EQ(*board.receiver().latchedImage(), DefaultWords) << "the old registers stay";
    EXPECT_EQ(board.receiver().rejectedRuns(), 0u);
    EXPECT_EQ(meter.presses, 1);

    board.setBusConnected(true);
    PlayWrite(MixedWords, board);
    EXPECT_EQ(*board.receiver().latchedImage(), MixedWords);
}

TEST(SimulatedBoard, EachRisingEdgeOfBitZeroPressesTheButton) {
    FakeMeter meter;
    SimulatedBoard board(&meter);
    ASSERT_TRUE(board.open(888));
    // Held high over several writes, and bit 0 mixed with the bus lines.
    for (const std::uint16_t level :
         std::initializer_list<std::uint16_t>{0, 1, 1, 1, 0, 0, 1, 0, 4, 5, 7, 6, 1})
        board.writeWord(888, level);
    board.writeRepeated(888, 0, 101);
    board.writeRepeated(888, 1, 101);
    EXPECT_EQ(meter.presses, 5);
    EXPECT_EQ(board.buttonPresses(), 5u);
}

TEST(SimulatedBoard, OnlyWritesThatReachTheDataRegisterCount) {
    FakeMeter meter;
    SimulatedBoard board(&meter);
    board.writeWord(888, 1); // before open: nothing listens yet
    EXPECT_NE(board.lastError(), "");
    ASSERT_TRUE(board.open(888));

    board.writeWord(0x3BC, 1);      // another port
    board.writeWord(889, 1);        // the status register's address
    board.writeRepeated(888, 1, 0); // no write at all
    EXPECT_EQ(meter.presses, 0);

    // A 16-bit write to 887 puts its high byte on 888.
    board.writeWord(887, 0x0100);
    EXPECT_EQ(meter.presses, 1);
    EXPECT_EQ(board.dataRegister(), 1);
}

} // namespace
} // namespace kt::sim
