#pragma once

#include <cstdint>

namespace kt::ports {

/// The millisecond tick counter: unsigned 32 bits, rising steadily and
/// wrapping from 2^32 - 1 to 0. Differences are taken modulo 2^32.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual std::uint32_t now() const = 0;
};

/// Milliseconds of the monotonic clock, cut to 32 bits. Safe from any thread.
class SteadyTickSource final : public TickSource {
public:
    std::uint32_t now() const override;
};

/// Milliseconds from `start` to `now`, correct across one wrap of the counter.
constexpr std::uint32_t ticksSince(std::uint32_t start, std::uint32_t now) {
    return now - start;
}

} // namespace kt::ports
