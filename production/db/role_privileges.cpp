#include "production/db/role_privileges.h"

#include <pqxx/pqxx>

namespace kt::production::db {

std::vector<std::string> writePrivileges(pqxx::connection& connection) {
    pqxx::read_transaction tx(connection);
    // Every role this one is a member of, directly or not, inherited or not:
    // a NOINHERIT member gets none of the role's privileges by itself, but one
    // SET ROLE gives it them all. pg_has_role(..., 'MEMBER') counts it,
    // 'USAGE' (what has_table_privilege follows) does not.
    const auto rows = tx.exec(R"sql(
SELECT p.privilege || ' on ' || t.name
  FROM unnest(ARRAY['boards', 'id_sys_numbers', 'id_sys_counter', 'kt7301_schema']) AS t(name)
 CROSS JOIN unnest(ARRAY['INSERT', 'UPDATE', 'DELETE', 'TRUNCATE']) AS p(privilege)
 WHERE to_regclass(t.name) IS NOT NULL
   AND EXISTS (SELECT 1 FROM pg_roles r
                WHERE pg_has_role(current_user, r.oid, 'MEMBER')
                  AND has_table_privilege(r.oid, to_regclass(t.name), p.privilege))
 ORDER BY t.name, p.privilege
)sql");
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.emplace_back(row[0].c_str());
    return out;
}

} // namespace kt::production::db
