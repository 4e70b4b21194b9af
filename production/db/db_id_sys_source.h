#pragma once

#include "production/id_sys_source.h"

#include "production/db/line_connection.h"

#include <pqxx/transaction_base>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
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
/// - A number that a passed board's row carries (e.g. stored by `db sync` from
///   a station without the database) is never handed out again.
/// Lease times are the server's clock, the one clock every station shares.
/// Every call is bounded (LineConnection); a connection found broken is
/// opened again once, and a reservation cut off by a dropped connection is
/// tried once more.
class DbIdSysSource final : public IdSysSource {
public:
    using Warn = std::function<void(const std::string&)>;

    /// @param warn receives what `release` cannot report (it cannot fail).
    DbIdSysSource(LineConnection& connection, std::string station, std::chrono::seconds lease,
                  Warn warn);

    std::optional<std::uint32_t> reserve(std::string& error) override;
    bool commit(std::uint32_t idSys, std::string& error) override;
    void release(std::uint32_t idSys) noexcept override;

    /// From now on `commit` only notes that the number is to be spent: the
    /// board's row spends it (DbBoardRecorder, `spendIn`), in the transaction
    /// that stores the row, so a number is never verified without its board.
    void spendWithTheBoardsRow() { m_spendWithRow = true; }
    /// `commit` noted `idSys` to be spent with its board's row.
    bool awaitsItsRow(std::uint32_t idSys) const { return m_awaitingRow.count(idSys) > 0; }
    /// Marks `idSys` verified within `tx`; throws std::runtime_error when this
    /// station's reservation ran out (the number is no longer this station's).
    void spendIn(pqxx::transaction_base& tx, std::uint32_t idSys);
    /// The transaction that spent `idSys` committed.
    void spent(std::uint32_t idSys);

private:
    std::optional<std::uint32_t> reserveOnce(const std::string& token, std::string& error);

    LineConnection& m_line;
    std::string m_station;
    std::chrono::seconds m_lease;
    Warn m_warn;
    std::map<std::uint32_t, std::string> m_tokens; // reservations held by this object
    bool m_spendWithRow = false;
    std::set<std::uint32_t> m_awaitingRow;
};

/// Sets the number the line hands out next when none is free, e.g. to carry on
/// from a station's counter file. Refuses a number at or below one already
/// handed out, so numbers are never handed out twice.
void setNextIdSys(pqxx::connection& connection, std::uint32_t next);

} // namespace kt::production::db
