#pragma once

#include <pqxx/connection>

#include <string>
#include <vector>

namespace kt::production::db {

/// What the connected role could change in kt7301's tables, e.g.
/// "INSERT on boards"; empty for a role that can only read them. A superuser
/// can change everything; a member of a role that could (inherited or not:
/// SET ROLE is one statement away) could too.
std::vector<std::string> writePrivileges(pqxx::connection& connection);

} // namespace kt::production::db
