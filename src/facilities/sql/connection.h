#pragma once
// One SQLite connection behind a small wrapper of the C API.
// Every connection has foreign keys on (checked), WAL and a busy timeout. Values are always
// bound, never spliced into statement text. Statements are prepared per call and finalized
// before the call returns.
// Statements from a window are bounded: each is stopped past a time limit (in a batch, each of
// its statements), and a select's rows may hold only so many bytes.
// Thread rule: a Connection is not thread-safe; its owner runs one call at a time (SqlFacility
// holds a mutex per connection). Only interrupt() may be called from another thread, while the
// connection lives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bus/json.h"
#include "lib/result.h"

struct sqlite3;

namespace ostrel::facilities::sql {

inline constexpr int kBusyTimeoutMs = 5000;

struct Limits {
  // A statement from a window running longer is stopped; the other windows wait for it
  // meanwhile.
  int statement_time_limit_ms = 10'000;
  // Memory a select's rows may take (about as much as their JSON text, more for many small
  // values); past it the select fails rather than grow the process without end. The answer
  // must also fit in one string of the page.
  std::size_t max_result_bytes = std::size_t{128} << 20;
};

// What a changing statement did.
struct Change {
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// How a select answers its rows: objects keyed by column name, or the column names once and
// each row as a list of values in column order (a fraction of the text for large answers).
enum class RowShape : std::uint8_t { objects, columns };

// One statement of a batch: its text and the values for its placeholders ("?", "?N" or "$N").
struct Query {
  std::string query;
  Json values = Json::array();
};

class Connection {
 public:
  // Opens (creating) the file and configures the connection. A file that is not a database
  // fails here with SQLite's own reason, and is never written to.
  // A statement from a window fails as soon as `*stopping` turns true (the application is
  // closing); `stopping` outlives the connection.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file,
                                                  Limits limits = {},
                                                  const std::atomic<bool>* stopping = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement (a trailing ";" and comments are fine, a second statement is refused).
  // Refused, as the connection is shared by the windows and the file is the user's history:
  // statements that open or end transactions, ATTACH/DETACH, VACUUM (INTO would copy the file
  // anywhere), every pragma write and pragma action, and functions that hand out memory
  // addresses (fts3_tokenizer).
  Result<Change> execute(const std::string& query, const Json& values);
  // Rows as objects keyed by column name, in column order; or, as RowShape::columns,
  // {"columns": [name, ...], "rows": [[value, ...], ...]}. Blobs come as standard Base64 text.
  Result<Json> select(const std::string& query, const Json& values,
                      RowShape shape = RowShape::objects);
  // All statements in one BEGIN IMMEDIATE transaction; on any failure the whole batch is
  // rolled back and the error names the statement.
  Result<std::vector<Change>> batch(const std::vector<Query>& queries);

  // Our own SQL text (migrations, transaction control): any number of statements, no values,
  // no refusals. Never pass text that came over the bus.
  Status run_trusted_script(const std::string& sql);
  // Ends an open transaction, if any; failures are ignored (the transaction is gone either way).
  void rollback_if_open();
  // Stops the statement running now, if any (sqlite3_interrupt). Any thread.
  void interrupt();

  struct Guard;  // authorizer state; public for the C callback only

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  Connection(std::unique_ptr<sqlite3, Closer> db, std::unique_ptr<Guard> guard, Limits limits);
  Status configure();
  Result<Change> run(const std::string& query, const Json& values, bool from_bus);
  Result<Json> rows(const std::string& query, const Json& values, bool from_bus,
                    RowShape shape = RowShape::objects);

  std::unique_ptr<Guard> guard_;  // declared first: the callbacks point into it until close
  std::unique_ptr<sqlite3, Closer> db_;
  Limits limits_;
};

// "error returned from database: (code: 2067) UNIQUE constraint failed: messages.id"
std::string database_error(sqlite3* db);

// Replaces every invalid UTF-8 sequence with U+FFFD, so that any text can go into JSON.
std::string valid_utf8(std::string_view text);

}  // namespace ostrel::facilities::sql
