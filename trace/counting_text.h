#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace kt {

/// A number held as its text in base 2 or 10, so that stepping it by one
/// touches only its last digits: the bit loop writes a timestamp and a counter
/// for every port write, and converting each from scratch would cost more than
/// the rest of the write.
template <unsigned Base>
class CountingText {
    static_assert(Base == 2 || Base == 10);

public:
    CountingText() { set(0); }

    void set(std::uint64_t value) {
        char text[Capacity];
        const auto r = std::to_chars(text, text + Capacity, value, static_cast<int>(Base));
        const auto length = static_cast<unsigned>(r.ptr - text);
        m_start = Capacity - length;
        for (unsigned i = 0; i < length; ++i)
            m_digits[m_start + i] = text[i];
    }

    /// Adds one; the text grows by a digit when every digit carries.
    void step() {
        unsigned i = Capacity;
        while (i > m_start) {
            --i;
            if (m_digits[i] != Top) {
                ++m_digits[i];
                return;
            }
            m_digits[i] = '0';
        }
        if (m_start == 0) { // 2^64 wraps to 0, as the number it stands for
            set(0);
            return;
        }
        m_digits[--m_start] = '1';
    }

    std::string_view text() const { return {m_digits + m_start, Capacity - m_start}; }

private:
    static constexpr unsigned Capacity = Base == 2 ? 64 : 20;
    static constexpr char Top = static_cast<char>('0' + Base - 1);
    char m_digits[Capacity]{};
    unsigned m_start = Capacity;
};

} // namespace kt
