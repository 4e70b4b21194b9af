#pragma once

#include <pqxx/connection>

#include <string>

namespace kt::production::db {

/// The schema version this program writes and reads.
int latestSchemaVersion();

/// The version recorded in the database; 0 for a database never initialised.
int schemaVersion(pqxx::connection& connection);

/// Creates the schema or upgrades it to `targetVersion`, all in one
/// transaction, so a failed upgrade leaves the previous version untouched.
/// Running it again is harmless. Throws when the database holds a newer
/// version than this program knows.
/// @return the version the database had before.
int migrate(pqxx::connection& connection, int targetVersion = latestSchemaVersion());

/// Throws std::runtime_error with a message for the operator unless the
/// database holds exactly the schema this program works with.
void requireLatestSchema(pqxx::connection& connection);

} // namespace kt::production::db
