#include "facilities/sql/facility.h"

#include <system_error>

namespace ostrel::facilities::sql {
namespace {

constexpr std::string_view kScheme = "sqlite:";
constexpr std::size_t kMaxNameBytes = 255;

std::string quoted(const std::string& text) { return "\"" + valid_utf8(text) + "\""; }

std::string closing(const std::string& db) {
  return "database " + valid_utf8(db) + " takes no more calls: the application is closing";
}

}  // namespace

Result<std::filesystem::path> resolve_database(const std::string& db,
                                               const std::filesystem::path& folder) {
  if (db.rfind(kScheme, 0) != 0) {
    return fail("unsupported database " + quoted(db) +
                ": only \"sqlite:\" followed by a file name is supported");
  }
  const std::string name = db.substr(kScheme.size());
  const auto refuse = [&db](const std::string& why) {
    return fail("invalid database path " + quoted(db) + ": " + why +
                "; give a plain file name, such as \"sqlite:ostrel.db\", for a file in the "
                "configuration folder");
  };
  if (name.empty()) return refuse("the file name is empty");
  if (name.size() > kMaxNameBytes) return refuse("the file name is too long");
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return refuse("folders and absolute paths are not accepted");
  }
  if (name.find("..") != std::string::npos || name == ".") {
    return refuse(R"("." and ".." are not accepted)");
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return refuse("control characters are not accepted");
    }
  }
  if (valid_utf8(name) != name) return refuse("the file name is not valid UTF-8");
  return folder / name;
}

SqlFacility::SqlFacility(std::filesystem::path folder, Limits limits)
    : folder_(std::move(folder)), limits_(limits) {}

SqlFacility::~SqlFacility() { stop(); }

Status SqlFacility::add_migrations(const std::string& db, std::vector<Migration> migrations) {
  if (auto path = resolve_database(db, folder_); !path) return fail(path.error());
  auto& list = migrations_[db];
  list.insert(list.end(), std::make_move_iterator(migrations.begin()),
              std::make_move_iterator(migrations.end()));
  if (auto s = check_migrations(list); !s) {
    return fail("the migrations for " + db + " cannot be registered: " + s.error());
  }
  return {};
}

std::shared_ptr<SqlFacility::Entry> SqlFacility::find(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(db);
  return it == entries_.end() ? nullptr : it->second;
}

template <class Work>
auto SqlFacility::with_connection(const std::string& db, Work work)
    -> decltype(work(std::declval<Connection&>())) {
  if (stopping_) return fail(closing(db));
  std::shared_ptr<Entry> entry = find(db);
  if (entry) {
    std::lock_guard lock(entry->mutex);
    // Calls that waited behind an interrupted one do not start.
    if (stopping_) return fail(closing(db));
    if (entry->connection) return work(*entry->connection);
  }
  return fail("database " + valid_utf8(db) + " is not loaded");
}

Result<std::string> SqlFacility::load(const std::string& db) {
  auto path = resolve_database(db, folder_);
  if (!path) return path.take_error();
  if (stopping_) return fail(closing(db));

  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[db];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  std::lock_guard lock(entry->mutex);
  if (entry->connection) return db;
  if (stopping_) return fail(closing(db));

  const std::string failed = "failed to load database " + valid_utf8(db) + ": ";
  // An empty folder would put the file in the working directory.
  if (folder_.empty()) return fail(failed + "no configuration folder is known");
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    return fail(failed + "the folder " + quoted(folder_.string()) +
                " cannot be created: " + ec.message());
  }
  auto connection = Connection::open(*path, limits_, &stopping_);
  if (!connection) return fail(failed + connection.error());
  const auto registered = migrations_.find(db);
  if (registered != migrations_.end()) {
    auto applied = apply_migrations(**connection, registered->second);
    if (!applied) return fail(failed + applied.error());
  }
  entry->connection = std::move(connection).value();
  std::lock_guard running(entry->interrupt_mutex);
  entry->running = entry->connection.get();
  return db;
}

Result<Change> SqlFacility::execute(const std::string& db, const std::string& query,
                                    const Json& values) {
  return with_connection(db, [&](Connection& c) { return c.execute(query, values); });
}

Result<Json> SqlFacility::select(const std::string& db, const std::string& query,
                                 const Json& values, RowShape shape) {
  return with_connection(db, [&](Connection& c) { return c.select(query, values, shape); });
}

Result<std::vector<Change>> SqlFacility::batch(const std::string& db,
                                               const std::vector<Query>& queries) {
  return with_connection(db, [&](Connection& c) { return c.batch(queries); });
}

bool SqlFacility::close(const std::optional<std::string>& db) {
  std::vector<std::shared_ptr<Entry>> closing;
  {
    std::lock_guard lock(mutex_);
    if (db) {
      auto it = entries_.find(*db);
      if (it != entries_.end()) {
        closing.push_back(std::move(it->second));
        entries_.erase(it);
      }
    } else {
      for (auto& [name, entry] : entries_) closing.push_back(std::move(entry));
      entries_.clear();
    }
  }
  bool closed = false;
  for (auto& entry : closing) {
    // Waits for a call in progress on this database to finish.
    std::lock_guard lock(entry->mutex);
    closed = closed || entry->connection != nullptr;
    {
      std::lock_guard running(entry->interrupt_mutex);
      entry->running = nullptr;
    }
    entry->connection.reset();
  }
  return closed;
}

void SqlFacility::stop() {
  stopping_ = true;
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, entry] : entries_) entries.push_back(entry);
  }
  // The progress check stops a statement within a few thousand steps; the interrupt also stops
  // one inside a single long step.
  for (const auto& entry : entries) {
    std::lock_guard running(entry->interrupt_mutex);
    if (entry->running != nullptr) entry->running->interrupt();
  }
}

}  // namespace ostrel::facilities::sql
