#pragma once

#include <pqxx/connection>

#include <memory>
#include <optional>
#include <string>

namespace kt::production::db {

/// The line's database a station uses: `option` (from --db) when given, else
/// the environment variable KT7301_DB; nothing when neither is set (or the
/// variable is empty).
std::optional<std::string> lineConninfo(const std::optional<std::string>& option);

/// Connects with a libpq connection string or URI; what it leaves out, libpq
/// takes from the PG* environment variables and its defaults. The connection
/// says who it is (application_name) in the server's list of sessions.
/// Throws std::runtime_error with libpq's reason when no connection comes up.
std::unique_ptr<pqxx::connection> connectToLine(const std::string& conninfo,
                                                const std::string& station);

/// The name of this machine, the default station name.
std::string hostName();

} // namespace kt::production::db
