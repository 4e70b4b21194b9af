#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kt::trace {

/// A number that steps by one, written out in base 2 or 10 as often as it
/// steps: the bit loop writes a timestamp and a counter for every port write,
/// and converting each from scratch would cost more than the rest of the
/// write. The text of all but the `LowDigits` last digits is kept and remade
/// only when they carry; the last digits are written from the value.
template <unsigned Base, unsigned LowDigits>
class CountingText {
    static_assert(Base == 2 || Base == 10);

public:
    /// The longest text put() writes, and so the room it needs in `out`.
    static constexpr unsigned Capacity = Base == 2 ? 64 : 20;

    CountingText() { set(0); }

    void set(std::uint64_t value) {
        m_value = value;
        remakeHigh();
    }

    /// Adds one; 2^64 wraps to 0, as the number it stands for.
    void step() {
        ++m_value;
        if (m_value % LowSpan == 0)
            remakeHigh();
    }

    /// Writes the text to `out`, which must have room for Capacity characters
    /// (a copy of fixed size is cheaper than one of the text's own length).
    /// @return the end of the text in `out`.
    char* put(char* out) const {
        auto low = static_cast<unsigned>(m_value % LowSpan);
        if (m_highLength == 0)
            return std::to_chars(out, out + LowDigits, low, static_cast<int>(Base)).ptr;
        std::memcpy(out, m_high, Capacity);
        out += m_highLength;
        for (unsigned i = LowDigits; i-- > 0; low /= Base)
            out[i] = static_cast<char>('0' + low % Base);
        return out + LowDigits;
    }

private:
    static constexpr std::uint64_t LowSpan = [] {
        std::uint64_t span = 1;
        for (unsigned i = 0; i < LowDigits; ++i)
            span *= Base;
        return span;
    }();

    void remakeHigh() {
        const std::uint64_t high = m_value / LowSpan;
        m_highLength = high == 0 ? 0
                                 : static_cast<unsigned>(
                                       std::to_chars(m_high, m_high + Capacity, high,
                                                     static_cast<int>(Base))
                                           .ptr -
                                       m_high);
    }

    std::uint64_t m_value = 0;
    char m_high[Capacity]{};
    unsigned m_highLength = 0;
};

} // namespace kt::trace
