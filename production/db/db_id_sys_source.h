#pragma once

#include "production/id_sys_source.h"

#include <pqxx/connection>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kt::production::db {

/// ID sys numbers from the line's database, shared by every station.
///
/// Rules (also in the README):
/// - `reserve` hands out the lowest number that is free again (its board
///   failed, or its station's lease ran out), else the next never-used one.
///   The number is reserved for this station for `lease`; the reservation
///   carries a token only this object knows.
/// - `commit` turns the reservation into a verified number, for good, only
///   while the token still matches: a station whose lease ran out and whose
///   number went to another station gets an error, never a shared number.
/// - `release` makes the number free again at once (a failed board's number
///   is reused, no gap). A station that dies holds its number until the lease
///   ends; then the number is reused.
/// Lease times are the server's clock, the one clock every station shares.
class DbIdSysSource final : public IdSysSource {
public:
    using Warn = std::function<void(const std::string&)>;

    /// @param warn receives what `release` cannot report (it cannot fail).
    DbIdSysSource(pqxx::connection& connection, std::string station, std::chrono::seconds lease,
                  Warn warn);

    std::optional<std::uint32_t> reserve(std::string& error) override;
    bool commit(std::uint32_t idSys, std::string& error) override;
    void release(std::uint32_t idSys) noexcept override;

private:
    pqxx::connection& m_connection;
    std::string m_station;
    std::chrono::seconds m_lease;
    Warn m_warn;
    std::map<std::uint32_t, std::string> m_tokens; // reservations held by this object
};

/// Sets the number the line hands out next when none is free, e.g. to carry on
/// from a station's counter file. Refuses a number at or below one already
/// handed out, so numbers are never handed out twice.
void setNextIdSys(pqxx::connection& connection, std::uint32_t next);

} // namespace kt::production::db
