#pragma once
// The SQL access facility: databases named "sqlite:<file name>" inside one folder (the
// configuration folder), opened once and shared by every window, migrated on load.
//
// Lock rule: `mutex_` guards the name -> connection map only and is held for a lookup, never
// while SQL runs. Each loaded database has its own mutex, held for one whole call (a
// statement, a select, a batch, or opening with its migrations), so calls on one database run
// one after another and a batch's transaction never takes in another window's statement.
// An entry's mutex is never taken while `mutex_` is held. An entry's `interrupt_mutex` guards
// only its `running` pointer: taken inside the entry's mutex (load, close) or alone (stop).
// Thread rule: add_migrations at start-up, before any other call; everything else from any
// thread (the bus runs these calls on its pool: SQLite blocks).

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "facilities/sql/connection.h"
#include "facilities/sql/migrations.h"
#include "lib/result.h"

namespace ostrel::facilities::sql {

inline constexpr const char* kMainDatabase = "sqlite:ostrel.db";

// "sqlite:" + a plain file name -> that file inside `folder`. Anything else is refused.
Result<std::filesystem::path> resolve_database(const std::string& db,
                                               const std::filesystem::path& folder);

class SqlFacility {
 public:
  explicit SqlFacility(std::filesystem::path folder, Limits limits = {});
  ~SqlFacility();
  SqlFacility(const SqlFacility&) = delete;
  SqlFacility& operator=(const SqlFacility&) = delete;

  // Start-up only. The migrations run when `db` is loaded.
  Status add_migrations(const std::string& db, std::vector<Migration> migrations);

  // Creates the folder and the file when missing, opens the database once and applies its
  // pending migrations; answers `db`. Loading a loaded database does nothing more.
  Result<std::string> load(const std::string& db);
  Result<Change> execute(const std::string& db, const std::string& query, const Json& values);
  Result<Json> select(const std::string& db, const std::string& query, const Json& values,
                      RowShape shape = RowShape::objects);
  Result<std::vector<Change>> batch(const std::string& db, const std::vector<Query>& queries);
  // True when a loaded database was closed. Without a name, closes all of them.
  bool close(const std::optional<std::string>& db);
  // At exit, before waiting for the calls in progress: the statements running now are
  // interrupted, and every call from now on fails at once. Not undone.
  void stop();

 private:
  struct Entry {
    std::mutex mutex;
    std::unique_ptr<Connection> connection;  // guarded by mutex; null until opened
    std::mutex interrupt_mutex;
    Connection* running = nullptr;  // guarded by interrupt_mutex; `connection` while it lives
  };
  std::shared_ptr<Entry> find(const std::string& db);
  // Runs `work` with the database's connection held, or fails when it is not loaded.
  template <class Work>
  auto with_connection(const std::string& db, Work work)
      -> decltype(work(std::declval<Connection&>()));

  const std::filesystem::path folder_;
  const Limits limits_;
  std::atomic<bool> stopping_{false};
  std::map<std::string, std::vector<Migration>> migrations_;  // written at start-up only
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // guarded by mutex_
};

}  // namespace ostrel::facilities::sql
