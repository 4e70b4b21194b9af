#pragma once

#include <cstdint>
#include <string>

namespace kt {

/// Output to the parallel port's registers. One object per run: opened once at
/// start, released when destroyed.
class PortAccess {
public:
    virtual ~PortAccess() = default;

    /// Makes writes to the parallel port at base I/O address `baseAddress` work.
    /// @return true when port writes will work; otherwise lastError() says why.
    virtual bool open(std::uint16_t baseAddress) = 0;

    /// Why the last open or re-targeting failed, for the operator; empty if none did.
    virtual std::string lastError() const = 0;

    /// 16-bit write: the low byte of `value` goes to I/O address `port` at once,
    /// the high byte to `port` + 1. No result: failures are reported through
    /// lastError() and standard error, never to the caller.
    virtual void writeWord(std::uint16_t port, std::uint16_t value) = 0;

    /// `count` consecutive writeWord(port, value), each at once and none merged.
    /// The bit loop uses it to keep dispatch out of the per-write path.
    virtual void writeRepeated(std::uint16_t port, std::uint16_t value, std::uint32_t count) = 0;

    /// Called at the end of each operation (Write, Read): a backend that keeps
    /// a record in memory writes it out here. Port writes themselves are never held back.
    virtual void endOfOperation() {}
};

} // namespace kt
