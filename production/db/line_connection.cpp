#include "production/db/line_connection.h"

#include "production/db/station_name.h"
#include "text/quoted_input.h"

#include <pqxx/pqxx>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace kt::production::db {
std::optional<std::string> lineConninfo(const std::optional<std::string>& option) {
    if (option)
        return option;
    // Set but empty counts as unset: `KT7301_DB= kt7301 ...` works without it.
    if (const char* fromEnvironment = std::getenv("KT7301_DB"); fromEnvironment && *fromEnvironment)
        return std::string(fromEnvironment);
    return std::nullopt;
}

LineConnection::LineConnection(const std::string& conninfo, std::string station, Warn warn,
                               DbTimeouts timeouts)
    : m_userConninfo(conninfo), m_station(std::move(station)), m_timeouts(timeouts),
      m_warn(std::move(warn)), m_watchdog(m_warn) {
    try {
        m_conninfo = boundedConninfo(conninfo, m_station, m_timeouts);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot connect to the database: ") + e.what());
    }
    m_connection = connect();
}

LineConnection::~LineConnection() = default;

std::unique_ptr<pqxx::connection> LineConnection::connect() const {
    try {
        // libpq's connect_timeout bounds this: there is no socket to watch yet.
        auto connection = std::make_unique<pqxx::connection>(m_conninfo);
        // Every reconnection is ours, made where a call may wait for it and said
        // on stderr; never a silent one in the middle of a deadline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        connection->inhibit_reactivation(true);
#pragma GCC diagnostic pop
        return connection;
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot connect to the database: " +
                                 maskPasswords(text::OneLine(e.what()), m_userConninfo));
    }
}

CallWatchdog::Armed LineConnection::bound(std::string what) {
    return bound(std::move(what), m_timeouts.callDeadline());
}

CallWatchdog::Armed LineConnection::bound(std::string what, std::chrono::milliseconds deadline) {
    return m_watchdog.arm(m_connection ? m_connection->sock() : -1, std::move(what),
                          std::min(m_timeouts.noticeAfter(), deadline / 2), deadline);
}

bool LineConnection::isOpen() const {
    return m_connection && m_connection->is_open();
}

bool LineConnection::droppedByTheServer() const {
    return !isOpen() && m_watchdog.lastExpiry().empty();
}

bool LineConnection::reopenIfBroken(std::string& error) {
    return isOpen() || reopen(error);
}

bool LineConnection::reopen(std::string& error) {
    if (m_warn)
        m_warn("database: the connection was lost; connecting again");
    m_connection.reset();
    try {
        m_connection = connect();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::string LineConnection::reason(const std::exception& failure) const {
    if (auto expiry = m_watchdog.lastExpiry(); !expiry.empty() && !isOpen())
        return expiry;
    // What libpqxx says then ("Could not obtain client encoding", "Lost
    // connection") names its own steps, not what happened.
    if (dynamic_cast<const pqxx::broken_connection*>(&failure) || !isOpen())
        return "the server closed the connection";
    // Server messages echo values (a 10,000-character --since): keep them short.
    return shownInMessage(maskPasswords(text::OneLine(failure.what()), m_userConninfo), 300);
}

std::string hostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0')
        return "station";
    return name.data();
}

} // namespace kt::production::db
