#pragma once

#include "production/db/call_watchdog.h"
#include "production/db/connection_settings.h"

#include <pqxx/connection>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kt::production::db {

/// The line's database a station uses: `option` (from --db) when given, else
/// the environment variable KT7301_DB; nothing when neither is set (or the
/// variable is empty).
std::optional<std::string> lineConninfo(const std::optional<std::string>& option);

/// One station's connection to the line's database, every call bounded (see
/// DbTimeouts): the connection string gets the bounds it leaves out, each
/// call runs under the station's own deadline (`bound`), and a connection
/// found broken is opened again, once, before the next call gives up.
///
/// libpq takes what the string leaves out from the PG* environment variables
/// and its defaults. The session says who it is (application_name) in the
/// server's list of sessions.
class LineConnection {
public:
    using Warn = std::function<void(const std::string&)>;

    /// Connects; throws std::runtime_error ("cannot connect to the database:
    /// ...", passwords masked) when no connection comes up in time.
    /// @param warn receives what the station waits for when a call takes long.
    LineConnection(const std::string& conninfo, std::string station, Warn warn = {},
                   DbTimeouts timeouts = DbTimeouts::fromEnvironment());
    ~LineConnection();
    LineConnection(const LineConnection&) = delete;
    LineConnection& operator=(const LineConnection&) = delete;

    pqxx::connection& get() { return *m_connection; }
    /// For plain queries on the current connection.
    operator pqxx::connection&() { return *m_connection; }

    /// Arms the deadline for one call (`what`: "storing the board's record")
    /// until the result goes out of scope.
    [[nodiscard]] CallWatchdog::Armed bound(std::string what);
    /// The same with a shorter deadline, for a call that ends a longer wait.
    [[nodiscard]] CallWatchdog::Armed bound(std::string what, std::chrono::milliseconds deadline);

    bool isOpen() const;
    /// The connection broke on its own (a server restart, a dropped link),
    /// not because a deadline cut it: worth one more try.
    bool droppedByTheServer() const;
    /// Connects again if the connection is known to be broken. False with the
    /// reason in `error` when that fails.
    bool reopenIfBroken(std::string& error);
    /// Closes the connection and connects again.
    bool reopen(std::string& error);

    /// Why a call failed, for the operator: the deadline that cut it, else the
    /// server's or libpq's message on one line.
    std::string reason(const std::exception& failure) const;

    const DbTimeouts& timeouts() const { return m_timeouts; }
    /// Where the station's notices go (may be empty).
    const Warn& warn() const { return m_warn; }
    const std::string& station() const { return m_station; }

private:
    std::unique_ptr<pqxx::connection> connect() const;

    std::string m_userConninfo; // for masking its passwords in messages
    std::string m_conninfo;     // with the bounds
    std::string m_station;
    DbTimeouts m_timeouts;
    Warn m_warn;
    CallWatchdog m_watchdog;
    std::unique_ptr<pqxx::connection> m_connection;
};

/// The name of this machine, the default station name.
std::string hostName();

} // namespace kt::production::db
