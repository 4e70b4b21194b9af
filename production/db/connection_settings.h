#pragma once

#include <chrono>
#include <string>

namespace kt::production::db {

/// How long a station waits for the line's database. One number, the server
/// bound T (default 10 s, environment variable KT7301_DB_TIMEOUT in whole
/// seconds), gives every other:
/// - connecting (libpq connect_timeout), each statement (statement_timeout),
///   a transaction left idle by a frozen station (idle_in_transaction_session_timeout):
///   T; a wait for a row lock (lock_timeout): T/2; TCP: keepalives and
///   tcp_user_timeout of about T;
/// - the station's own deadline for one call, for a server that never
///   answers at all (a frozen backend, a dead network): 1.5 T.
/// Values the connection string (or PGOPTIONS, PGCONNECT_TIMEOUT) sets win.
struct DbTimeouts {
    std::chrono::seconds server{10};

    std::chrono::milliseconds callDeadline() const {
        return std::chrono::milliseconds(server) * 3 / 2;
    }
    /// When a call that has not answered yet is mentioned on stderr.
    std::chrono::milliseconds noticeAfter() const {
        return std::min<std::chrono::milliseconds>(std::chrono::seconds(2), callDeadline() / 3);
    }

    /// From KT7301_DB_TIMEOUT (1 to 3600); throws std::runtime_error for a bad value.
    static DbTimeouts fromEnvironment();
};

/// The connection string a station connects with: the user's (string or URI,
/// parsed by libpq) plus the bounds and settings it leaves out, the station's
/// application_name, and READ COMMITTED for every transaction whatever the
/// database's default. Throws std::runtime_error for a malformed string, its
/// password masked.
std::string boundedConninfo(const std::string& conninfo, const std::string& station,
                            const DbTimeouts& timeouts);

/// `message` with the password value of every connection string in it
/// (password=..., quoted or not; scheme://user:...@; ?password=...) replaced
/// by "***". Only those values: the same letters elsewhere in the message
/// stay. `conninfo` is the string the message is about.
std::string maskPasswords(std::string message, const std::string& conninfo);

} // namespace kt::production::db
