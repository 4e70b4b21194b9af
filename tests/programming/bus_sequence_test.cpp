#include "programming/bus_sequence.h"

#include "ports/parallel/recording_port_access.h"
#include "sim/bus_receiver.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr std::uint16_t Address = 888;

kt::programming::RegisterImage imageOf(const std::array<std::uint32_t, 10>& words) {
    return kt::programming::RegisterImageOf(words);
}

/// Runs of equal consecutive values, as (value, length).
std::vector<std::pair<std::uint16_t, std::size_t>> runs(const std::vector<std::uint16_t>& values) {
    std::vector<std::pair<std::uint16_t, std::size_t>> out;
    for (auto v : values) {
        if (out.empty() || out.back().first != v)
            out.emplace_back(v, 0);
        ++out.back().second;
    }
    return out;
}

/// What the board receives from a whole Write: the framing levels around the bits.
kt::sim::BusReceiver receive(const std::vector<std::uint16_t>& bitLevels) {
    kt::sim::BusReceiver board;
    for (auto level : {kt::programming::bus_level::Rest, kt::programming::bus_level::Rest,
                       kt::programming::bus_level::Enabled})
        board.onLevel(static_cast<std::uint8_t>(level));
    for (auto level : bitLevels)
        board.onLevel(static_cast<std::uint8_t>(level));
    board.onLevel(kt::programming::bus_level::Rest);
    return board;
}

constexpr std::array<std::uint32_t, 10> DefaultWords{0xF0000000, 0xF0000000, 0xF0000000, 0xF0000000,
                                                     0xF0000000, 0x00001234, 0x01234567, 0x00000000,
                                                     0x82011389, 0};

TEST(ClockOutImage, DefaultImageStartsWithTheSignNibbleThenZeroBits) {
    kt::ports::parallel::RecordingPortAccess port;
    kt::programming::ClockOutImage(imageOf(DefaultWords), port, Address);

    ASSERT_EQ(port.writes().size(), 320u * 3 * 101);
    for (const auto& w : port.writes())
        ASSERT_EQ(w.port, Address);

    const auto r = runs(port.values());
    // Sign nibble F of word 0: four 1 bits. Consecutive equal levels at bit
    // boundaries merge into one run of 202.
    using L = std::pair<std::uint16_t, std::size_t>;
    const std::vector<L> expectedStart{{6, 101},  {2, 101},  {6, 202}, {2, 101}, {6, 202},
                                       {2, 101},  {6, 202},  {2, 101}, {6, 101}, {14, 101},
                                       {10, 101}, {14, 202}, {10, 101}};
    ASSERT_GE(r.size(), expectedStart.size());
    EXPECT_EQ(std::vector<L>(r.begin(), r.begin() + static_cast<long>(expectedStart.size())),
              expectedStart);
    // Bit 0 of every level is 0: the push-button line stays low.
    for (auto v : port.values())
        ASSERT_EQ(v & 1, 0);
}

TEST(ClockOutImage, EveryBitIsThreePhasesOf101Writes) {
    kt::ports::parallel::RecordingPortAccess port;
    kt::programming::ClockOutImage(imageOf(DefaultWords), port, Address);
    const auto values = port.values();
    for (std::size_t bit = 0; bit < 320; ++bit) {
        const std::size_t first = bit * 303;
        const auto high = values[first];
        ASSERT_TRUE(high == 6 || high == 14) << "bit " << bit;
        for (std::size_t i = 0; i < 303; ++i) {
            const auto expected = (i >= 101 && i < 202) ? (high & ~4) : high;
            ASSERT_EQ(values[first + i], expected) << "bit " << bit << " write " << i;
        }
    }
}

TEST(ClockOutImage, BoardRebuildsTheWords) {
    std::mt19937 random(20261215);
    std::vector<std::array<std::uint32_t, 10>> images{DefaultWords, {}, {}};
    images[1].fill(0xFFFFFFFF);
    for (int i = 0; i < 20; ++i) {
        std::array<std::uint32_t, 10> words{};
        for (auto& w : words)
            w = static_cast<std::uint32_t>(random());
        images.push_back(words);
    }
    for (const auto& words : images) {
        kt::ports::parallel::RecordingPortAccess port;
        kt::programming::ClockOutImage(imageOf(words), port, Address);
        const auto board = receive(port.values());
        ASSERT_EQ(board.lastOutcome(), kt::sim::BusReceiver::Outcome::Accepted);
        ASSERT_TRUE(board.latchedImage());
        EXPECT_EQ(*board.latchedImage(), words);
    }
}

TEST(ClockOutImage, OnlyACellHoldingExactlyOneIsAOneBit) {
    kt::programming::RegisterImage image{};
    image[0][31] = 1;
    image[0][30] = 2;
    image[0][29] = -1;
    kt::ports::parallel::RecordingPortAccess port;
    kt::programming::ClockOutImage(image, port, Address);
    const auto board = receive(port.values());
    ASSERT_TRUE(board.latchedImage());
    EXPECT_EQ((*board.latchedImage())[0], 0x80000000u);
}

} // namespace
