#include "production/db/db_id_sys_source.h"

#include <array>
#include <cstdio>
#include <pqxx/pqxx>
#include <random>
#include <stdexcept>

namespace kt::production::db {
namespace {

constexpr std::uint32_t kLastIdSys = 9'999'999; // seven digits

std::string newToken() {
    std::random_device random;
    std::array<char, 33> text{};
    std::snprintf(text.data(), text.size(), "%08x%08x%08x%08x", random(), random(), random(),
                  random());
    return text.data();
}

// Takes the lowest number whose board failed or whose station's lease ran out.
// SKIP LOCKED: two stations reserving at once never wait for, or get, the same row.
constexpr const char* kTakeFreeNumber = R"sql(
UPDATE id_sys_numbers
   SET state = 'reserved', station = $1, lease_token = $2, reserved_at = now(),
       lease_until = now() + make_interval(secs => $3), verified_at = NULL
 WHERE id_sys = (SELECT id_sys FROM id_sys_numbers
                  WHERE (state = 'free' OR (state = 'reserved' AND lease_until < now()))
                    AND NOT EXISTS (SELECT 1 FROM boards
                                     WHERE boards.id_sys = id_sys_numbers.id_sys
                                       AND operation = 'program' AND verify_ok
                                       AND exit_code = 0)
                  ORDER BY id_sys LIMIT 1
                  FOR UPDATE SKIP LOCKED)
RETURNING id_sys
)sql";

// The counter row's lock makes stations take new numbers one after another.
constexpr const char* kTakeNewNumber = R"sql(
WITH taken AS (
    UPDATE id_sys_counter SET next_id_sys = next_id_sys + 1
     WHERE next_id_sys <= $4
    RETURNING next_id_sys - 1 AS id_sys)
INSERT INTO id_sys_numbers (id_sys, state, station, lease_token, reserved_at, lease_until)
SELECT id_sys, 'reserved', $1, $2, now(), now() + make_interval(secs => $3) FROM taken
RETURNING id_sys
)sql";

} // namespace

DbIdSysSource::DbIdSysSource(LineConnection& connection, std::string station,
                             std::chrono::seconds lease, Warn warn)
    : m_line(connection), m_station(std::move(station)), m_lease(lease),
      m_warn(std::move(warn)) {}

std::optional<std::uint32_t> DbIdSysSource::reserve(std::string& error) {
    const std::string token = newToken();
    for (int attempt = 1;; ++attempt) {
        std::string why;
        if (!m_line.reopenIfBroken(why)) {
            error = "database: could not reserve an ID sys number: " + why;
            return std::nullopt;
        }
        if (const auto idSys = reserveOnce(token, error))
            return idSys;
        // A connection the server dropped (a restart between two boards) gets one more try.
        if (attempt == 2 || !m_line.droppedByTheServer())
            return std::nullopt;
    }
}

std::optional<std::uint32_t> DbIdSysSource::reserveOnce(const std::string& token,
                                                        std::string& error) {
    const auto leaseSeconds = static_cast<double>(m_lease.count());
    try {
        auto bounded = m_line.bound("reserving an ID sys number");
        pqxx::work tx(m_line.get());
        auto rows = tx.exec_params(kTakeFreeNumber, m_station, token, leaseSeconds);
        if (rows.empty())
            rows = tx.exec_params(kTakeNewNumber, m_station, token, leaseSeconds, kLastIdSys);
        if (rows.empty()) {
            error =
                "every ID sys number up to " + std::to_string(kLastIdSys) + " has been handed out";
            return std::nullopt;
        }
        const auto idSys = rows[0][0].as<std::uint32_t>();
        tx.commit();
        m_tokens[idSys] = token;
        return idSys;
    } catch (const std::exception& e) {
        error = "database: could not reserve an ID sys number: " + m_line.reason(e);
        return std::nullopt;
    }
}

bool DbIdSysSource::commit(std::uint32_t idSys, std::string& error) {
    const auto held = m_tokens.find(idSys);
    if (held == m_tokens.end()) {
        error = "ID sys " + std::to_string(idSys) + " was not reserved by this station";
        return false;
    }
    if (m_spendWithRow) {
        m_awaitingRow.insert(idSys);
        return true;
    }
    if (!m_line.reopenIfBroken(error)) {
        error = "database: could not record ID sys " + std::to_string(idSys) +
                " as verified: " + error;
        return false;
    }
    try {
        auto bounded = m_line.bound("marking ID sys " + std::to_string(idSys) + " as verified");
        pqxx::work tx(m_line.get());
        const auto done =
            tx.exec_params("UPDATE id_sys_numbers SET state = 'verified', verified_at = now(),"
                           " lease_token = NULL, lease_until = NULL"
                           " WHERE id_sys = $1 AND state = 'reserved' AND lease_token = $2",
                           idSys, held->second);
        if (done.affected_rows() != 1) {
            const auto now = tx.exec_params("SELECT state, coalesce(station, '') FROM "
                                            "id_sys_numbers WHERE id_sys = $1",
                                            idSys);
            error = "ID sys " + std::to_string(idSys) + ": the reservation of this station ran out";
            if (!now.empty())
                error += " (the number is now " + now[0][0].as<std::string>() +
                         (now[0][1].as<std::string>().empty()
                              ? std::string()
                              : " by station " + now[0][1].as<std::string>()) +
                         ")";
            error += "; this board does not count as verified";
            m_tokens.erase(held);
            return false;
        }
        tx.commit();
        m_tokens.erase(held);
        return true;
    } catch (const std::exception& e) {
        // The outcome of a commit cut off on the way is unknown; the token
        // stays, so a later commit or release of this object still matches.
        error = "database: could not record ID sys " + std::to_string(idSys) +
                " as verified: " + m_line.reason(e);
        return false;
    }
}

void DbIdSysSource::release(std::uint32_t idSys) noexcept {
    m_awaitingRow.erase(idSys);
    const auto held = m_tokens.find(idSys);
    if (held == m_tokens.end())
        return;
    try {
        std::string why;
        if (!m_line.reopenIfBroken(why))
            throw std::runtime_error(why);
        auto bounded = m_line.bound("giving ID sys " + std::to_string(idSys) + " back");
        pqxx::work tx(m_line.get());
        tx.exec_params("UPDATE id_sys_numbers SET state = 'free', station = NULL,"
                       " lease_token = NULL, reserved_at = NULL, lease_until = NULL"
                       " WHERE id_sys = $1 AND state = 'reserved' AND lease_token = $2",
                       idSys, held->second);
        tx.commit();
        m_tokens.erase(held);
    } catch (const std::exception& e) {
        if (m_warn) {
            try {
                m_warn("database: could not free ID sys " + std::to_string(idSys) + " (" +
                       m_line.reason(e) + "); it is free again when its lease ends");
            } catch (...) {
            }
        }
    }
}

void DbIdSysSource::spendIn(pqxx::transaction_base& tx, std::uint32_t idSys) {
    const auto held = m_tokens.find(idSys);
    const auto done =
        held == m_tokens.end()
            ? pqxx::result()
            : tx.exec_params("UPDATE id_sys_numbers SET state = 'verified', verified_at = now(),"
                             " lease_token = NULL, lease_until = NULL"
                             " WHERE id_sys = $1 AND state = 'reserved' AND lease_token = $2",
                             idSys, held->second);
    if (done.affected_rows() != 1) {
        if (held != m_tokens.end())
            m_tokens.erase(held);
        m_awaitingRow.erase(idSys);
        throw std::runtime_error("ID sys " + std::to_string(idSys) +
                                 ": the reservation of this station ran out; this board does "
                                 "not count as verified");
    }
}

void DbIdSysSource::spent(std::uint32_t idSys) {
    m_tokens.erase(idSys);
    m_awaitingRow.erase(idSys);
}

void setNextIdSys(pqxx::connection& connection, std::uint32_t next) {
    if (next > kLastIdSys)
        throw std::runtime_error("ID sys " + std::to_string(next) + " has more than seven digits");
    pqxx::work tx(connection);
    // New numbers come only through the counter row: with it locked, the
    // highest number handed out cannot change under us.
    tx.exec("SELECT next_id_sys FROM id_sys_counter FOR UPDATE");
    const auto highest = tx.exec("SELECT max(id_sys) FROM id_sys_numbers")[0][0];
    if (!highest.is_null() && next <= highest.as<std::uint32_t>())
        throw std::runtime_error("ID sys " + highest.as<std::string>() +
                                 " has already been handed out; the next number must be higher");
    tx.exec_params("UPDATE id_sys_counter SET next_id_sys = $1", next);
    tx.commit();
}

} // namespace kt::production::db
