#pragma once
// Versioned schema migrations. Applied versions are recorded in the database's own table
// _ostrel_migrations; each pending migration runs with its record in one transaction, in
// ascending version order, and a recorded migration never runs again.
// Thread rule: apply_migrations runs on the caller's thread with the connection held by it.

#include <cstdint>
#include <string>
#include <vector>

#include "facilities/sql/connection.h"
#include "lib/result.h"

namespace ostrel::facilities::sql {

inline constexpr const char* kMigrationsTable = "_ostrel_migrations";

struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
};

// The files of migrations/ compiled into the program ("0001_name.sql" is version 1, "name").
const std::vector<Migration>& builtin_migrations();

// Versions start at 1 and are unique. Returns the reason a list cannot be registered.
Status check_migrations(const std::vector<Migration>& migrations);

// Runs the pending migrations and returns the versions applied, in the order they ran.
// On a failure the failing migration is rolled back whole; the ones before it stay applied.
Result<std::vector<std::int64_t>> apply_migrations(Connection& connection,
                                                   std::vector<Migration> migrations);

}  // namespace ostrel::facilities::sql
