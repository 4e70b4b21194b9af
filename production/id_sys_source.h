#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kt::production {

/// Hands out the ID sys numbers of programmed boards. Implementations decide,
/// and document, what becomes of the number of a board that fails.
class IdSysSource {
public:
    virtual ~IdSysSource() = default;

    /// Reserves the number for the next board.
    /// @return the number, or nothing with the reason in `error` (nothing is sent then).
    virtual std::optional<std::uint32_t> reserve(std::string& error) = 0;

    /// The board with `idSys` verified: the number is spent for good.
    /// @return false with the reason in `error` when that could not be recorded.
    virtual bool commit(std::uint32_t idSys, std::string& error) = 0;

    /// The board with `idSys` failed or was not verified.
    virtual void release(std::uint32_t idSys) noexcept = 0;
};

} // namespace kt::production
