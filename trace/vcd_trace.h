#pragma once

#include "ports/port_access.h"
#include "ports/tick_source.h"
#include "ports/unique_fd.h"
#include "trace/counting_text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kt::trace {

/// What a bus trace holds besides the line wires and the strobe.
enum class TraceVectors {
    /// Single-bit wires only: every VCD reader takes them whole (sigrok's
    /// reader stops at the first vector value).
    Off,
    /// Also `level`, `port` (16 bits) and the `writes` counter (32 bits), for
    /// viewers that show vectors, such as GTKWave.
    On,
};

/// Port access that records every write as a Value Change Dump (VCD), for
/// GTKWave or PulseView, and passes it on to the real backend at once.
///
/// Signals: button (bit 0), enable (bit 1), clock (bit 2), data (bit 3) and
/// `strobe`, a wire that toggles on every write, so that a write repeating the
/// level before it still shows. With TraceVectors::On also the whole level and
/// the port address as 16-bit vectors and `writes`, a counter that steps on
/// every write.
///
/// Time axis, one unit = 1 us: a single write (writeWord) is placed at its
/// measured distance from the single write before it, read from the tick
/// source, so the waits between writes appear at their real length. The
/// writes of writeRepeated, the bit loop, read no clock: they follow the write
/// before them one unit apart. A single write never comes earlier than one
/// unit after the write before it.
///
/// The dump goes to the file as it is made, through a fixed buffer: the buffer
/// goes out when it is full, after every single write and at flushWrites(), so
/// whenever the program waits (every wait follows one of those) the file holds
/// every write so far; endOfOperation() also syncs it to the disk. A process
/// that is killed loses at most the bit-loop writes still in the buffer. Each
/// time the buffer goes out it ends with a timestamp one unit after the last
/// write, so that the file is a whole dump at every moment. When the file
/// cannot be written (a full disk), it is cut back to the last whole buffer,
/// so it stays a readable dump of the writes before, and nothing more is
/// recorded.
class TracingPortAccess final : public ports::PortAccess {
public:
    /// Creates (or empties) the file at `path` and writes the dump's header;
    /// traceError() tells whether that worked. `inner` and `ticks` must
    /// outlive this object.
    TracingPortAccess(ports::PortAccess& inner, const ports::TickSource& ticks, std::string path,
                      TraceVectors vectors = TraceVectors::Off);
    /// The same, owning the backend.
    TracingPortAccess(std::unique_ptr<ports::PortAccess> inner, const ports::TickSource& ticks,
                      std::string path, TraceVectors vectors = TraceVectors::Off);
    /// Writes out what is left, syncs and closes the file.
    ~TracingPortAccess() override;
    TracingPortAccess(const TracingPortAccess&) = delete;
    TracingPortAccess& operator=(const TracingPortAccess&) = delete;

    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    /// Passes the call on, then writes the buffer out: a wait follows.
    void flushWrites() override;
    /// Passes the call on, then writes the buffer out and syncs the file.
    void endOfOperation() override;

    /// Why the dump file could not be written; empty while all is well. A
    /// failure after the header is also reported on standard error at once,
    /// prefixed with the program's name. After a failure nothing more is
    /// recorded (the writes still reach the backend).
    const std::string& traceError() const { return m_traceError; }
    /// Writes recorded so far.
    std::uint32_t writesTraced() const { return m_counter; }

private:
    static constexpr std::size_t BufferBytes = 64 * 1024;

    void start();
    void record(std::uint64_t time, std::uint16_t port, std::uint16_t value);
    void recordRepeats(std::uint32_t count);
    void stepTimeTo(std::uint64_t time);
    void put(std::string_view text);
    void put(char c) { m_buffer[m_used++] = c; }
    template <unsigned Base, unsigned LowDigits>
    void put(const CountingText<Base, LowDigits>& text) {
        m_used = static_cast<std::size_t>(text.put(m_buffer.get() + m_used) - m_buffer.get());
    }
    void makeRoom();
    void writeOut();
    void sync();
    void fail(std::string why);

    std::unique_ptr<ports::PortAccess> m_owned;
    ports::PortAccess& m_inner;
    const ports::TickSource& m_ticks;
    std::string m_path;
    TraceVectors m_vectors;
    ports::UniqueFd m_file;
    bool m_started = false; // the header is in the file
    std::string m_traceError;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    std::uint64_t m_fileBytes = 0;   // whole buffers in the file
    std::uint32_t m_fileWrites = 0;  // writes in them

    // Where the dump stands.
    std::uint64_t m_time = 0;      // of the last write (0: the initial values)
    std::uint64_t m_stamped = 0;   // the last timestamp in the dump
    std::uint64_t m_timedAt = 0;   // time of the last single write
    std::uint32_t m_timedTick = 0; // its tick
    std::uint32_t m_counter = 0;   // wraps after 2^32 writes, as the signal does
    std::uint16_t m_level = 0;
    std::uint16_t m_port = 0;
    CountingText<10, 1> m_timeText;   // m_time
    CountingText<2, 4> m_counterText; // m_counter
};

} // namespace kt::trace
