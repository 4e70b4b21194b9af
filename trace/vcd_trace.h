#pragma once

#include "ports/parallel/port_access.h"
#include "ports/tick_source.h"
#include "ports/unique_fd.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kt {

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
/// Writes are kept in memory, repeated ones as one (value, count) record, and
/// appended to the file at endOfOperation() and on destruction.
class TracingPortAccess final : public PortAccess {
public:
    /// Creates (or empties) the file at `path` and writes the dump's header;
    /// traceError() tells whether that worked. `inner` and `ticks` must
    /// outlive this object.
    TracingPortAccess(PortAccess& inner, const TickSource& ticks, std::string path,
                      TraceVectors vectors = TraceVectors::Off);
    /// The same, owning the backend.
    TracingPortAccess(std::unique_ptr<PortAccess> inner, const TickSource& ticks, std::string path,
                      TraceVectors vectors = TraceVectors::Off);
    ~TracingPortAccess() override;
    TracingPortAccess(const TracingPortAccess&) = delete;
    TracingPortAccess& operator=(const TracingPortAccess&) = delete;

    bool open(std::uint16_t baseAddress) override;
    std::string lastError() const override;
    void writeWord(std::uint16_t port, std::uint16_t value) override;
    void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) override;
    void flushWrites() override { m_inner.flushWrites(); }
    /// Passes the call on, then appends the writes recorded since the last call.
    void endOfOperation() override;

    /// Why the dump file could not be written; empty while all is well. After
    /// a failure nothing more is recorded (the writes still reach the backend).
    const std::string& traceError() const { return m_traceError; }
    /// Writes appended to the file so far.
    std::uint32_t writesTraced() const { return m_counter; }

private:
    struct Record {
        std::uint32_t count;
        std::uint32_t tick; // meaningful when timed
        std::uint16_t port;
        std::uint16_t value;
        bool timed;
    };

    void start(std::uint32_t originTick);
    void flush();
    void fail(std::string why);
    void emit(std::string& out, std::uint64_t time, std::uint16_t port, std::uint16_t value);
    bool writeOut(const std::string& text);

    std::unique_ptr<PortAccess> m_owned;
    PortAccess& m_inner;
    const TickSource& m_ticks;
    std::string m_path;
    TraceVectors m_vectors;
    UniqueFd m_file;
    std::string m_traceError;
    std::vector<Record> m_records;

    // Where the dump stands after the last flush.
    std::uint64_t m_time = 0;      // of the last write (0: the initial values)
    std::uint64_t m_stamped = 0;   // the last timestamp in the file
    std::uint64_t m_timedAt = 0;   // time of the last single write
    std::uint32_t m_timedTick = 0; // its tick
    std::uint32_t m_counter = 0;   // wraps after 2^32 writes, as the signal does
    std::uint16_t m_level = 0;
    std::uint16_t m_port = 0;
};

} // namespace kt
