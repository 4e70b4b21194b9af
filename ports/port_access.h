#pragma once

#include <cstdint>
#include <string>

namespace kt::ports {

/// Who tells the operator that port writes were lost. A front end that reads
/// lastError() after each operation and says it itself (kt7301) takes the
/// report, so that one failure is one message; the window reads nothing back,
/// so its backends say it on their diagnostics stream the moment it happens.
enum class LostWritesReport {
    Diagnostics, ///< the backend writes one line on its diagnostics stream
    Caller,      ///< only lastError(): the caller reports it
};

/// Output to the parallel port's registers. One object per run: opened once at
/// start, released when destroyed.
class PortAccess {
public:
    virtual ~PortAccess() = default;

    /// Makes writes to the parallel port at base I/O address `baseAddress` work.
    /// @return true when port writes will work; otherwise lastError() says why.
    virtual bool open(std::uint16_t baseAddress) = 0;

    /// Why the last open, re-targeting or write failed, for the operator; empty
    /// if none did. A front end that must know whether an operation's writes all
    /// reached the port reads it after the operation.
    virtual std::string lastError() const = 0;

    /// 16-bit write: the low byte of `value` goes to I/O address `port` at once,
    /// the high byte to `port` + 1. No result: failures are reported through
    /// lastError() and standard error, never to the caller.
    virtual void writeWord(std::uint16_t port, std::uint16_t value) = 0;

    /// `count` consecutive writeWord(port, value), none merged, in order with
    /// the writes around them. The bit loop uses it to keep dispatch out of the
    /// per-write path. A backend whose device replays a buffer at its own rate
    /// (a USB bit-bang chip) may hold these writes until the next writeWord()
    /// or flushWrites(); every other backend writes them at once.
    virtual void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) = 0;

    /// Sends every write held back by writeRepeated() now. Called at the end of
    /// the bit loop, so that the wait after it starts when the levels are out.
    virtual void flushWrites() {}

    /// Called at the end of each operation (Write, Read): a backend that keeps
    /// a record in memory writes it out here.
    virtual void endOfOperation() {}
};

} // namespace kt::ports
