#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kt::sim {

/// The board's side of the three-wire programming bus, seen only through the
/// levels written to the parallel port's data register.
///
/// While enable (bit 1) is high, each rising edge of the clock (bit 2) samples
/// the data line (bit 3), which carries the complement of the bit. When enable
/// falls, a run of exactly 320 bits is latched as ten words, the most
/// significant bit of word 0 first; any other run is rejected, and so is a run
/// in which the data line moved while the clock was low.
class BusReceiver {
public:
    static constexpr int WordCount = 10;
    static constexpr int BitsPerRun = WordCount * 32;
    using Image = std::array<std::uint32_t, WordCount>;

    enum class Outcome { Accepted, WrongBitCount, DataMovedWhileClockLow };

    /// Feeds one level written to the data register.
    void onLevel(std::uint8_t level);

    /// The image of the last accepted run; empty before the first one.
    const std::optional<Image>& latchedImage() const { return m_latched; }
    unsigned acceptedRuns() const { return m_accepted; }
    unsigned rejectedRuns() const { return m_rejected; }
    /// How the last finished run ended; empty before the first one.
    std::optional<Outcome> lastOutcome() const { return m_lastOutcome; }
    /// Bits sampled in the run in progress or, after enable fell, in the last run.
    int bitsSampled() const { return m_bits; }

private:
    void finishRun();

    std::uint8_t m_previous = 0;
    bool m_inRun = false;
    bool m_dataMovedWhileClockLow = false;
    int m_bits = 0;
    Image m_shift{};
    std::optional<Image> m_latched;
    unsigned m_accepted = 0;
    unsigned m_rejected = 0;
    std::optional<Outcome> m_lastOutcome;
};

} // namespace kt::sim
