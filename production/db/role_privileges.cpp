#include "production/db/role_privileges.h"

#include <pqxx/pqxx>

namespace kt::production::db {

std::vector<std::string> writePrivileges(pqxx::connection& connection) {
    pqxx::read_transaction tx(connection);
    const auto rows = tx.exec(R"sql(
SELECT p.privilege || ' on ' || t.name
  FROM unnest(ARRAY['boards', 'id_sys_numbers', 'id_sys_counter', 'kt7301_schema']) AS t(name)
 CROSS JOIN unnest(ARRAY['INSERT', 'UPDATE', 'DELETE', 'TRUNCATE']) AS p(privilege)
 WHERE to_regclass(t.name) IS NOT NULL
   AND has_table_privilege(current_user, to_regclass(t.name), p.privilege)
 ORDER BY t.name, p.privilege
)sql");
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.emplace_back(row[0].c_str());
    return out;
}

} // namespace kt::production::db
