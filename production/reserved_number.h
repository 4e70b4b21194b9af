#pragma once

#include "production/id_sys_source.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kt::production {

/// One ID sys number reserved for one board. It goes back to its source when
/// this object goes out of scope, on every path (a refusal, a failed board, a
/// stop, an exception), unless the board's record was kept with it
/// (`keptWithTheRecord`). What a give-back after `markVerified` means is the
/// source's: a counter file keeps the number spent (the verified board carries
/// it); the database frees a number whose board's row was not stored.
class ReservedNumber {
public:
    /// Holds no number (a board without numbers from a source).
    ReservedNumber() = default;
    /// Reserves the next number of `source`.
    /// @return the holder, or nothing with the reason in `error`.
    static std::optional<ReservedNumber> reserve(IdSysSource& source, std::string& error);

    ~ReservedNumber() { giveBack(); }
    ReservedNumber(ReservedNumber&& other) noexcept;
    ReservedNumber& operator=(ReservedNumber&& other) noexcept;
    ReservedNumber(const ReservedNumber&) = delete;
    ReservedNumber& operator=(const ReservedNumber&) = delete;

    bool holds() const noexcept { return m_source != nullptr; }
    std::uint32_t number() const noexcept { return m_number; }

    /// The board verified: tells the source the number is to be spent (a
    /// database spends it with the board's row). Still given back unless
    /// `keptWithTheRecord` follows.
    /// @return false with the reason in `error` when the source refused.
    bool markVerified(std::string& error);
    /// The board's record was stored: the number stays spent.
    void keptWithTheRecord() noexcept { m_source = nullptr; }
    /// Gives the number back now (nothing when none is held).
    void giveBack() noexcept;

private:
    ReservedNumber(IdSysSource& source, std::uint32_t number)
        : m_source(&source), m_number(number) {}

    IdSysSource* m_source = nullptr;
    std::uint32_t m_number = 0;
};

} // namespace kt::production
