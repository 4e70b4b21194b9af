#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::trace {

/// One port write as a bus trace shows it.
struct TracedWrite {
    std::uint64_t time;                ///< in the dump's time units (see Timescale)
    std::optional<std::uint16_t> port; ///< only a dump with vectors records it
    std::uint16_t value;               ///< the whole level, or bits 0..3 from the line wires
    friend bool operator==(const TracedWrite&, const TracedWrite&) = default;
};

/// The length of one unit of a dump's time axis, from its `$timescale`:
/// `multiplier` (1, 10 or 100) times ten to the `exponent` seconds.
struct Timescale {
    std::uint32_t multiplier = 1;
    /// -6: 1 us, the bus trace's own unit and what a dump without `$timescale` gets.
    int exponent = -6;

    /// As a dump writes it, e.g. "100 ns".
    std::string text() const;
    /// `time` units in microseconds, exactly, in decimal: "12", "0.5", "3000000".
    std::string microseconds(std::uint64_t time) const;
};

/// Bounds that let the reader refuse a file that is no trace after a few
/// bytes, whatever its size, and keep its memory flat.
struct VcdLimits {
    /// `$enddefinitions` must begin on a line that starts within this many bytes.
    static constexpr std::uint64_t HeaderBytes = 1u << 20;
    /// No line may be longer (a trace's lines are a few bytes).
    static constexpr std::size_t LineBytes = 1u << 16;
};

/// Reads a bus trace written by kt::trace::TracingPortAccess back into its writes,
/// in either of its forms, as the bytes come: each write is handed on as soon
/// as the dump has shown it whole, and memory does not grow with the dump.
///
/// With wires only, each toggle of `strobe` is one write, its level read from
/// the four line wires. With vectors, each step of the `writes` counter is one
/// write, with the `level` and `port` it carried; the line wires must agree
/// with `level` and `strobe` must toggle with it. In both forms a line that
/// changes without a write is an error. Other signals of the dump (a logic
/// analyzer's capture has more) are not looked at, whatever their values;
/// `x`, `z` or a real value of one of the bus's signals is an error. A NUL
/// byte, a line longer than VcdLimits::LineBytes, or no `$enddefinitions` on
/// the lines of the first VcdLimits::HeaderBytes end the reading: no trace
/// holds them. Error messages quote at most 80 characters of the input.
class VcdTraceReader {
public:
    using WriteHandler = std::function<void(const TracedWrite&)>;

    explicit VcdTraceReader(WriteHandler onWrite);
    ~VcdTraceReader();
    VcdTraceReader(const VcdTraceReader&) = delete;
    VcdTraceReader& operator=(const VcdTraceReader&) = delete;

    /// Takes the next bytes of the dump; pieces may split it anywhere.
    /// @return false, with the reason in error(), once the dump cannot be followed.
    bool feed(std::string_view bytes);
    /// The dump ends here: a write still open is handed on, or the end is an error.
    bool finish();

    /// Why the dump cannot be followed, starting with its line ("line 12: ...").
    const std::string& error() const;
    /// The definitions have been read and hold a bus trace's signals: the
    /// file is a trace, even if it turns out damaged further on.
    bool headerRead() const;
    /// From `$timescale`; valid once headerRead().
    const Timescale& timescale() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// How reading a trace file went.
enum class TraceFileResult {
    Read,       ///< read to its end
    CannotRead, ///< could not be opened or read
    NotATrace,  ///< the reader refused it (VcdTraceReader::error())
};

/// Streams the file at `path` through `reader` in pieces of fixed size.
/// `error` says why when the result is not Read, without naming the file.
TraceFileResult ReadVcdTraceFile(const std::string& path, VcdTraceReader& reader,
                                 std::string& error);

/// Every write of a whole dump at once, for tests and small dumps.
/// @return false, with the reason in `error`, for a dump it cannot follow.
bool ParseVcdTrace(std::string_view text, std::vector<TracedWrite>& writes, std::string& error);

/// The same for a file.
bool ReadVcdTrace(const std::string& path, std::vector<TracedWrite>& writes, std::string& error);

} // namespace kt::trace
