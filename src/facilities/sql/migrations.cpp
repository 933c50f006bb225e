#include "facilities/sql/migrations.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace ostrel::facilities::sql {

Status check_migrations(const std::vector<Migration>& migrations) {
  std::set<std::int64_t> seen;
  for (const Migration& m : migrations) {
    if (m.version < 1) {
      return fail("migration \"" + m.description + "\" has version " + std::to_string(m.version) +
                  "; versions start at 1");
    }
    if (!seen.insert(m.version).second) {
      return fail("migration version " + std::to_string(m.version) + " is registered twice");
    }
  }
  return {};
}

Result<std::vector<std::int64_t>> apply_migrations(Connection& connection,
                                                   std::vector<Migration> migrations) {
  if (auto s = check_migrations(migrations); !s) return fail(s.error());
  std::sort(migrations.begin(), migrations.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
  const std::string table = kMigrationsTable;
  if (auto s = connection.run_trusted_script(
          "CREATE TABLE IF NOT EXISTS " + table +
          " (version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at INTEGER NOT "
          "NULL)");
      !s) {
    return fail("the migrations table could not be created: " + s.error());
  }

  std::vector<std::int64_t> applied;
  for (const Migration& m : migrations) {
    const std::string name =
        "migration " + std::to_string(m.version) + " (" + m.description + ") failed: ";
    // Checked inside the write transaction, so that two processes opening the same new file
    // cannot both run a migration.
    if (auto s = connection.run_trusted_script("BEGIN IMMEDIATE"); !s) {
      return fail(name + s.error());
    }
    auto recorded = connection.select("SELECT 1 FROM " + table + " WHERE version = ?",
                                      Json::array({m.version}));
    if (!recorded) {
      connection.rollback_if_open();
      return fail(name + recorded.error());
    }
    if (!recorded->empty()) {
      connection.rollback_if_open();
      continue;
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    Status step = connection.run_trusted_script(m.sql);
    if (step) {
      auto record = connection.execute(
          "INSERT INTO " + table + " (version, description, applied_at) VALUES (?, ?, ?)",
          Json::array({m.version, m.description, static_cast<std::int64_t>(now_ms)}));
      if (!record) step = fail(record.error());
    }
    if (step) step = connection.run_trusted_script("COMMIT");
    if (!step) {
      connection.rollback_if_open();
      return fail(name + step.error());
    }
    applied.push_back(m.version);
  }
  return applied;
}

}  // namespace ostrel::facilities::sql
