#include "facilities/sql/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "capture/png.h"

namespace ostrel::facilities::sql {

struct Connection::Guard {
  // True for the whole run of a statement from the bus, not only while it is prepared: SQLite
  // prepares statements of its own while one runs (VACUUM's, a pragma function's), and those
  // are checked too. Our own statements (transaction ends, migrations) run with it false.
  bool user_statement = false;
  bool stepping = false;  // the statement from the bus is running, its preparation done
  std::string refusal;    // why the authorizer refused it
  // When the statement from the bus runs out of time; none while none runs.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  int time_limit_ms = 0;
  const std::atomic<bool>* stopping = nullptr;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Finalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalizer>;

// SQLite runs the progress check every this many virtual machine steps (a few microseconds).
constexpr int kProgressSteps = 1000;

constexpr const char* kVacuumRefusal =
    "VACUUM is not accepted: a window may neither copy the database elsewhere (VACUUM INTO) nor "
    "rebuild it";
constexpr const char* kClosingError = "the query was stopped: the application is closing";

// Every other pragma given a value is refused: the connection's safety rests on some
// (foreign_keys, journal_mode, trusted_schema), its other windows on the rest (query_only,
// synchronous, schema_version, temp_store_directory). Pragmas whose argument only says what to
// read:
constexpr std::array<const char*, 10> kReadingPragmasWithArgument = {
    "table_info", "table_xinfo",      "table_list",        "index_info",      "index_xinfo",
    "index_list", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
};
// Pragmas that act when read: they write the file or change what the connection holds.
constexpr std::array<const char*, 4> kActingPragmas = {
    "wal_checkpoint",
    "optimize",
    "incremental_vacuum",
    "shrink_memory",
};
// Functions whose answers hold memory addresses of the process (or, given one, call it).
constexpr std::array<const char*, 1> kAddressFunctions = {"fts3_tokenizer"};

template <std::size_t N>
bool listed(const std::array<const char*, N>& names, const char* name) {
  return std::ranges::any_of(
      names, [name](const char* listed_name) { return sqlite3_stricmp(listed_name, name) == 0; });
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int authorize_pragma(Connection::Guard& guard, const char* name, const char* argument) {
  if (name == nullptr) return SQLITE_OK;
  const char* refused = nullptr;
  if (listed(kActingPragmas, name)) {
    refused = " cannot be run on this connection";
  } else if (argument != nullptr && !listed(kReadingPragmasWithArgument, name)) {
    refused = " cannot be changed on this connection";
  }
  if (refused == nullptr) return SQLITE_OK;
  guard.refusal = "PRAGMA " + lower_ascii(valid_utf8(name)) + refused;
  return SQLITE_DENY;
}

int authorize(void* state, int action, const char* arg1, const char* arg2, const char* /*db*/,
              const char* /*trigger*/) {
  auto* guard = static_cast<Connection::Guard*>(state);
  if (!guard->user_statement) return SQLITE_OK;
  switch (action) {
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      guard->refusal =
          "transaction statements are not accepted here (the connection is shared by the "
          "windows): send changes that belong together in one sql.batch";
      return SQLITE_DENY;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      // VACUUM is not seen while it is prepared; running, it attaches its copy (INTO's target,
      // or a temporary file), and nothing else attaches while a statement runs.
      guard->refusal = guard->stepping
                           ? kVacuumRefusal
                           : "ATTACH and DETACH are not accepted: load each database by its name";
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      return authorize_pragma(*guard, arg1, arg2);
    case SQLITE_FUNCTION:
      if (arg2 != nullptr && listed(kAddressFunctions, arg2)) {
        guard->refusal = "the function " + lower_ascii(valid_utf8(arg2)) +
                         " is not accepted: it hands out memory addresses of the application";
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Nonzero stops the statement (SQLITE_INTERRUPT): the application is closing, or the statement
// from the window has run out of time. Our own statements always run to their end.
int check_progress(void* state) {
  const auto* guard = static_cast<const Connection::Guard*>(state);
  if (!guard->user_statement) return 0;
  if (guard->stopping != nullptr && guard->stopping->load(std::memory_order_relaxed)) return 1;
  return guard->deadline && Clock::now() >= *guard->deadline ? 1 : 0;
}

std::string seconds_text(int ms) {
  std::string text = std::to_string(ms / 1000);
  if (int rest = ms % 1000; rest != 0) {
    std::string digits = std::to_string(1000 + rest).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + " s";
}

std::string size_text(std::size_t bytes) {
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes != 0 && bytes % (std::size_t{1} << 10) == 0) {
    return std::to_string(bytes >> 10) + " KiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Why preparing or running a statement from the bus failed, in the caller's terms.
std::string failure(sqlite3* db, const Connection::Guard& guard) {
  if (!guard.refusal.empty()) return guard.refusal;
  if ((sqlite3_extended_errcode(db) & 0xFF) == SQLITE_INTERRUPT) {
    if (guard.stopping != nullptr && guard.stopping->load()) return kClosingError;
    if (guard.deadline && Clock::now() >= *guard.deadline) {
      return "the query took longer than " + seconds_text(guard.time_limit_ms) +
             " and was stopped: ask for less at a time (a narrower WHERE, a LIMIT)";
    }
  }
  return database_error(db);
}

// Marks a statement from the bus, from its preparation to its end, and starts its time.
class UserScope {
 public:
  explicit UserScope(Connection::Guard& guard) : guard_(guard) {
    guard_.user_statement = true;
    guard_.stepping = false;
    guard_.refusal.clear();
    guard_.deadline = Clock::now() + std::chrono::milliseconds(guard_.time_limit_ms);
  }
  ~UserScope() {
    guard_.user_statement = false;
    guard_.stepping = false;
    guard_.deadline.reset();
  }
  UserScope(const UserScope&) = delete;
  UserScope& operator=(const UserScope&) = delete;

 private:
  Connection::Guard& guard_;
};

// Length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Length of the longest valid UTF-8 prefix of text.
std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight bytes at a time while they are ASCII, as nearly all stored text is.
    std::uint64_t word = 0;
    while (i + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += sizeof word;
    }
    if (i == text.size()) break;
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return i;
    i += length;
  }
  return text.size();
}

std::string ordinal_value(std::size_t number) { return "value " + std::to_string(number); }

Status bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const Json& value,
                  std::size_t number) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case Json::value_t::null:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(ordinal_value(number) + " (" + std::to_string(u) +
                    ") does not fit a 64-bit signed integer");
      }
      rc = sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, index, value.get<double>());
      break;
    case Json::value_t::string: {
      // The JSON value outlives the statement's run, so SQLite need not copy the text.
      const auto& text = value.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case Json::value_t::array:
      return fail(ordinal_value(number) +
                  " is a list: only null, numbers, booleans and text can be bound");
    case Json::value_t::object:
      return fail(ordinal_value(number) +
                  " is an object: only null, numbers, booleans and text can be bound");
    default:
      return fail(ordinal_value(number) +
                  " has a type that cannot be bound: only null, numbers, booleans and text");
  }
  if (rc != SQLITE_OK) return fail(database_error(db));
  return {};
}

// "?" and "?N" bind by position; "$N" binds the N-th value, wherever it appears.
Status bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  if (!values.is_array()) return fail("the values must be a list");
  const int count = sqlite3_bind_parameter_count(stmt);
  std::vector<std::size_t> numbers(static_cast<std::size_t>(count) + 1, 0);
  std::size_t needed = 0;
  for (int index = 1; index <= count; ++index) {
    const char* name = sqlite3_bind_parameter_name(stmt, index);
    auto number = static_cast<std::size_t>(index);
    if (name != nullptr && name[0] != '?') {
      const std::string_view digits = name[0] == '$' ? std::string_view(name + 1) : "";
      std::size_t parsed = 0;
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
          parsed == 0) {
        return fail(std::string("the placeholder ") + valid_utf8(name) +
                    " is not supported: use ? or $1, $2, ...");
      }
      number = parsed;
    }
    numbers[static_cast<std::size_t>(index)] = number;
    needed = std::max(needed, number);
  }
  if (needed != values.size()) {
    return fail("the query takes " + std::to_string(needed) + " value" + (needed == 1 ? "" : "s") +
                " but " + std::to_string(values.size()) + (values.size() == 1 ? " was" : " were") +
                " given");
  }
  for (int index = 1; index <= count; ++index) {
    const std::size_t number = numbers[static_cast<std::size_t>(index)];
    if (auto s = bind_value(db, stmt, index, values[number - 1], number); !s) return s;
  }
  return {};
}

// Memory a value of `type` takes in the answer, near enough, read before the value itself so
// that a huge one is refused before it is copied.
std::size_t cell_bytes(sqlite3_stmt* stmt, int column, int type) {
  constexpr std::size_t kValue = sizeof(Json);
  switch (type) {
    case SQLITE_TEXT:
      return kValue + static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    case SQLITE_BLOB:  // a zeroblob's size, without making its bytes
      return kValue + (static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)) + 2) / 3 * 4;
    default:
      return kValue;
  }
}

// Map node, key and row object of one cell of a row answered as an object.
constexpr std::size_t kObjectCellBytes = 64;
constexpr std::size_t kRowBytes = sizeof(Json) + 48;

Json column_value(sqlite3_stmt* stmt, int column, int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Json(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      if (text == nullptr) return Json(std::string());
      return Json(valid_utf8(std::string_view(text, bytes)));
    }
    case SQLITE_BLOB: {
      // Base64 text: a third larger than the bytes, where a list of numbers took twenty times.
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      if (data == nullptr) return Json(std::string());
      return Json(capture::base64_encode(std::span<const std::uint8_t>(data, bytes)));
    }
    default:
      return Json(nullptr);
  }
}

}  // namespace

std::string database_error(sqlite3* db) {
  if (db == nullptr) return "error returned from database: out of memory";
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) +
         ") " + valid_utf8(sqlite3_errmsg(db));
}

std::string valid_utf8(std::string_view text) {
  std::size_t end = valid_utf8_prefix(text);
  if (end == text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t i = 0;
  for (;;) {
    out.append(text.substr(i, end - i));
    if (end == text.size()) return out;
    out += "\xEF\xBF\xBD";
    i = end + 1;
    end = i + valid_utf8_prefix(text.substr(i));
  }
}

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(std::unique_ptr<sqlite3, Closer> db, std::unique_ptr<Guard> guard,
                       Limits limits)
    : guard_(std::move(guard)), db_(std::move(db)), limits_(limits) {}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file,
                                                     Limits limits,
                                                     const std::atomic<bool>* stopping) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) return fail(database_error(db.get()));
  auto guard = std::make_unique<Guard>();
  guard->time_limit_ms = limits.statement_time_limit_ms;
  guard->stopping = stopping;
  std::unique_ptr<Connection> connection(new Connection(std::move(db), std::move(guard), limits));
  if (auto s = connection->configure(); !s) return fail(s.error());
  return connection;
}

Status Connection::configure() {
  sqlite3* db = db_.get();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_set_authorizer(db, &authorize, guard_.get());
  sqlite3_progress_handler(db, kProgressSteps, &check_progress, guard_.get());
  // Also refused by the authorizer; these close the same doors below it.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);

  // The first read of the file: a file that is not a database fails here, before any write.
  auto mode = rows("PRAGMA journal_mode = WAL", Json::array(), false);
  if (!mode) return fail(mode.error());
  const Json& mode_row = mode->empty() ? Json() : mode->at(0);
  const std::string now = mode_row.is_object() && mode_row.begin()->is_string()
                              ? mode_row.begin()->get<std::string>()
                              : std::string("unknown");
  if (now != "wal") {
    return fail("the database could not be switched to WAL journal mode (it is in " + now +
                " mode)");
  }

  if (auto s = run_trusted_script("PRAGMA foreign_keys = ON"); !s) return s;
  auto keys = rows("PRAGMA foreign_keys", Json::array(), false);
  if (!keys) return fail(keys.error());
  const bool on = keys->size() == 1 && keys->at(0).is_object() && !keys->at(0).empty() &&
                  keys->at(0).begin()->is_number_integer() &&
                  keys->at(0).begin()->get<std::int64_t>() == 1;
  if (!on) return fail("foreign key enforcement could not be turned on for the database");
  return {};
}

namespace {

// Prepares exactly one statement from the bus. The tail may hold only white space, ";" and
// comments: a second statement would otherwise be silently ignored.
Result<StatementPtr> prepare_one(sqlite3* db, Connection::Guard& guard, const std::string& query) {
  if (query.size() >= static_cast<std::size_t>(INT_MAX)) return fail("the query is too long");
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), 0, &raw, &tail);
  StatementPtr statement(raw);
  if (rc != SQLITE_OK) return fail(failure(db, guard));
  if (!statement) return fail("the query is empty");
  const char* end = query.data() + query.size();
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* more_raw = nullptr;
    const char* next = nullptr;
    const int more_rc =
        sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), 0, &more_raw, &next);
    StatementPtr more(more_raw);
    if (more_rc != SQLITE_OK || more) {
      return fail(
          "the query holds more than one statement: send them one at a time, or together in "
          "one sql.batch");
    }
    if (next == nullptr || next <= tail) break;
    tail = next;
  }
  return statement;
}

}  // namespace

Result<Change> Connection::execute(const std::string& query, const Json& values) {
  return run(query, values, true);
}

Result<Json> Connection::select(const std::string& query, const Json& values, RowShape shape) {
  return rows(query, values, true, shape);
}

void Connection::interrupt() { sqlite3_interrupt(db_.get()); }

Result<Change> Connection::run(const std::string& query, const Json& values, bool from_bus) {
  sqlite3* db = db_.get();
  std::optional<UserScope> scope;
  if (from_bus) scope.emplace(*guard_);
  auto statement = prepare_one(db, *guard_, query);
  if (!statement) return statement.take_error();
  sqlite3_stmt* stmt = statement->get();
  if (auto s = bind_values(db, stmt, values); !s) return fail(s.error());
  guard_->stepping = from_bus;
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(failure(db, *guard_));
  Change change;
  // sqlite3_changes64 keeps the count of the last changing statement; a statement that
  // changed nothing must report 0, not that older count.
  if (sqlite3_total_changes64(db) != before) change.rows_affected = sqlite3_changes64(db);
  change.last_insert_id = sqlite3_last_insert_rowid(db);
  return change;
}

Result<Json> Connection::rows(const std::string& query, const Json& values, bool from_bus,
                              RowShape shape) {
  sqlite3* db = db_.get();
  std::optional<UserScope> scope;
  if (from_bus) scope.emplace(*guard_);
  auto statement = prepare_one(db, *guard_, query);
  if (!statement) return statement.take_error();
  sqlite3_stmt* stmt = statement->get();
  if (auto s = bind_values(db, stmt, values); !s) return fail(s.error());
  guard_->stepping = from_bus;
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    names.push_back(name == nullptr ? std::string() : valid_utf8(name));
  }
  Json rows = Json::array();
  auto& list = rows.get_ref<Json::array_t&>();
  std::vector<int> types(static_cast<std::size_t>(columns));
  std::size_t held_bytes = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    held_bytes += kRowBytes;
    for (int c = 0; c < columns; ++c) {
      const auto index = static_cast<std::size_t>(c);
      types[index] = sqlite3_column_type(stmt, c);
      held_bytes += cell_bytes(stmt, c, types[index]);
      if (shape == RowShape::objects) held_bytes += kObjectCellBytes + names[index].size();
    }
    if (held_bytes > limits_.max_result_bytes) {
      return fail("the result is larger than " + size_text(limits_.max_result_bytes) +
                  " and was not answered: ask for fewer rows or columns at a time (LIMIT and "
                  "OFFSET read it in parts)");
    }
    if (shape == RowShape::columns) {
      Json row = Json::array();
      auto& cells = row.get_ref<Json::array_t&>();
      cells.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        cells.push_back(column_value(stmt, c, types[static_cast<std::size_t>(c)]));
      }
      list.push_back(std::move(row));
    } else {
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) {
        const auto index = static_cast<std::size_t>(c);
        row[names[index]] = column_value(stmt, c, types[index]);
      }
      list.push_back(std::move(row));
    }
  }
  if (rc != SQLITE_DONE) return fail(failure(db, *guard_));
  if (shape == RowShape::objects) return rows;
  Json answer = Json::object();
  answer["columns"] = std::move(names);
  answer["rows"] = std::move(rows);
  return answer;
}

Result<std::vector<Change>> Connection::batch(const std::vector<Query>& queries) {
  std::vector<Change> changes;
  if (queries.empty()) return changes;
  if (auto s = run_trusted_script("BEGIN IMMEDIATE"); !s) {
    return fail("the transaction could not be started: " + s.error());
  }
  changes.reserve(queries.size());
  const std::string of = " of " + std::to_string(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    auto change = execute(queries[i].query, queries[i].values);
    if (!change) {
      rollback_if_open();
      return fail("statement " + std::to_string(i + 1) + of +
                  " failed and the batch was rolled back: " + change.error());
    }
    changes.push_back(*change);
  }
  if (auto s = run_trusted_script("COMMIT"); !s) {
    rollback_if_open();
    return fail("the batch could not be committed and was rolled back: " + s.error());
  }
  return changes;
}

Status Connection::run_trusted_script(const std::string& sql) {
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(database_error(db_.get()));
  }
  return {};
}

void Connection::rollback_if_open() {
  // Some errors (a full disk, an I/O error) end the transaction by themselves.
  if (sqlite3_get_autocommit(db_.get()) == 0) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace ostrel::facilities::sql
