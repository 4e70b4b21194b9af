#pragma once

#include "ports/port_access.h"
#include "ports/tick_source.h"

#include <cstdint>
#include <string>

// What a program needs to write a bus trace with no board behind it.
namespace kt::test {

/// Takes every write and keeps nothing: a trace of any length, no memory behind it.
class NullPort final : public ports::PortAccess {
public:
    bool open(std::uint16_t) override { return true; }
    std::string lastError() const override { return {}; }
    void writeWord(std::uint16_t, std::uint16_t) override {}
    void writeRepeated(std::uint16_t, std::uint16_t, std::uint32_t) override {}
};

/// A tick counter set by hand, single-threaded: the trace's clock.
class SettableTicks final : public ports::TickSource {
public:
    std::uint32_t now() const override { return ticks; }
    std::uint32_t ticks = 0;
};

} // namespace kt::test
