#pragma once

#include "ports/unique_fd.h"
#include "sim/simulated_board.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kt::sim {

/// Ways the simulated meter can misbehave, for tests and demos.
enum class MeterFault {
    None,
    SplitByPause, ///< the string in two parts with a pause between them
    ShortString,  ///< only the first 74 characters
    NoiseFirst,   ///< short bursts of noise, each followed by a pause, then the string
    NoAnswer,     ///< nothing at all
};

struct MeterTiming {
    /// From the button press (or the auto-send moment) to the first character.
    std::chrono::milliseconds reaction{75};
    /// One character on a 2400 baud 7O1 line: start, 7 data, parity, stop bits.
    std::chrono::microseconds character{4167};
    /// After its last character the meter ignores its button this long; a
    /// meter answering every press would run its strings together, as the
    /// readout presses every 300 ms.
    std::chrono::milliseconds quietAfterAnswer{600};
    /// Pause inside a split string and after each noise burst: long enough for
    /// the serial line to close the cluster before it.
    std::chrono::milliseconds faultPause{500};
    /// Position after which a split string pauses.
    std::size_t splitAfter = 40;
    /// Noise bursts before the string, and characters in each.
    int noiseBursts = 2;
    std::size_t noiseLength = 5;
};

/// The meter of the simulated board on a pseudo-terminal. The application's
/// serial line opens slavePath(); the meter writes to the master side from
/// its own thread, character by character at the pace of the real line.
///
/// It answers a button press after a short reaction time with its 75-character
/// string (built from the last latched image, or the default string before
/// any), and in optical mode also sends on its own every autoSend interval.
/// Presses while it answers, and during the quiet time after, are ignored.
///
/// All public members may be called from any thread; none of them blocks on
/// the line. The destructor stops and joins the thread promptly, also in the
/// middle of an answer.
class SimulatedMeter final : public MeterLink {
public:
    /// Opens the pseudo-terminal (slave in raw mode) and starts the thread.
    /// @return the meter, or null with the reason in `error`.
    static std::unique_ptr<SimulatedMeter> create(std::string& error, MeterTiming timing = {});

    ~SimulatedMeter() override;
    SimulatedMeter(const SimulatedMeter&) = delete;
    SimulatedMeter& operator=(const SimulatedMeter&) = delete;

    /// Path of the pseudo-terminal's slave side, e.g. /dev/pts/3.
    std::string slavePath() const { return m_slavePath; }

    void buttonPressed() override;
    void imageLatched(const BusReceiver::Image& image) override;

    /// Misbehave from the next answer on: for the next `answers` answers, then
    /// back to MeterFault::None; 0 means until changed.
    void setFault(MeterFault fault, unsigned answers = 0);
    /// Send on its own every `interval` after the end of the last answer
    /// (optical mode); zero turns it off.
    void setAutoSend(std::chrono::milliseconds interval);

    /// The string the meter sends now.
    std::string currentString() const;
    /// Answers begun (a NoAnswer answer counts, though it sends nothing).
    unsigned answers() const;
    /// Presses ignored because the meter was answering or quiet.
    unsigned ignoredPresses() const;
    /// Why the last character could not be sent; empty if all were.
    std::string lastError() const;

private:
    using Clock = std::chrono::steady_clock;

    SimulatedMeter(ports::UniqueFd master, std::string slavePath, MeterTiming timing);
    void run();
    void answer(MeterFault fault, const std::string& text);
    /// Sends `text` paced from `next`, which it moves on; false when told to stop.
    bool send(std::string_view text, Clock::time_point& next);
    /// Waits until `t` or until told to stop; false when told to stop.
    bool sleepUntil(Clock::time_point t);

    ports::UniqueFd m_master;
    std::string m_slavePath;
    MeterTiming m_timing;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_pressPending = false;
    bool m_busy = false;
    Clock::time_point m_quietUntil{};
    Clock::time_point m_autoSendFrom = Clock::now();
    std::chrono::milliseconds m_autoSend{0};
    bool m_reconsider = false;
    MeterFault m_fault = MeterFault::None;
    unsigned m_faultAnswersLeft = 0;
    std::string m_string;
    unsigned m_answers = 0;
    unsigned m_ignored = 0;
    std::string m_lastError;

    std::thread m_thread; // last: starts after every member above exists
};

} // namespace kt::sim
