#include "facilities/sql/connection.h"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace ostrel::facilities::sql {

struct Connection::Guard {
  bool user_statement = false;  // true while a statement from the bus is prepared
  std::string refusal;          // why the authorizer refused it
};

namespace {

struct Finalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, Finalizer>;

// The connection's safety rests on these; a window must not switch them off for the others.
constexpr std::array<const char*, 6> kProtectedPragmas = {
    "foreign_keys",   "journal_mode", "locking_mode", "writable_schema", "ignore_check_constraints",
    "trusted_schema",
};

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
      guard->refusal = "ATTACH and DETACH are not accepted: load each database by its name";
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (arg1 == nullptr || arg2 == nullptr) return SQLITE_OK;  // reads are fine
      for (const char* name : kProtectedPragmas) {
        if (sqlite3_stricmp(arg1, name) == 0) {
          guard->refusal = std::string("PRAGMA ") + name + " cannot be changed on this connection";
          return SQLITE_DENY;
        }
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Marks the statements prepared in its lifetime as coming from the bus.
class UserScope {
 public:
  explicit UserScope(Connection::Guard& guard) : guard_(guard) {
    guard_.user_statement = true;
    guard_.refusal.clear();
  }
  ~UserScope() { guard_.user_statement = false; }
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

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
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
      const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      Json list = Json::array();
      for (std::size_t i = 0; data != nullptr && i < bytes; ++i) list.push_back(data[i]);
      return list;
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

Connection::Connection(std::unique_ptr<sqlite3, Closer> db, std::unique_ptr<Guard> guard)
    : guard_(std::move(guard)), db_(std::move(db)) {}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) return fail(database_error(db.get()));
  std::unique_ptr<Connection> connection(new Connection(std::move(db), std::make_unique<Guard>()));
  if (auto s = connection->configure(); !s) return fail(s.error());
  return connection;
}

Status Connection::configure() {
  sqlite3* db = db_.get();
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_set_authorizer(db, &authorize, guard_.get());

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
Result<StatementPtr> prepare_one(sqlite3* db, Connection::Guard& guard, const std::string& query,
                                 bool from_bus) {
  if (query.size() >= static_cast<std::size_t>(INT_MAX)) return fail("the query is too long");
  std::optional<UserScope> scope;
  if (from_bus) scope.emplace(guard);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), 0, &raw, &tail);
  StatementPtr statement(raw);
  if (rc != SQLITE_OK) {
    if (!guard.refusal.empty()) return fail(guard.refusal);
    return fail(database_error(db));
  }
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

Result<Change> Connection::run(const std::string& query, const Json& values, bool from_bus) {
  sqlite3* db = db_.get();
  auto statement = prepare_one(db, *guard_, query, from_bus);
  if (!statement) return statement.take_error();
  sqlite3_stmt* stmt = statement->get();
  if (auto s = bind_values(db, stmt, values); !s) return fail(s.error());
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(database_error(db));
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
  auto statement = prepare_one(db, *guard_, query, from_bus);
  if (!statement) return statement.take_error();
  sqlite3_stmt* stmt = statement->get();
  if (auto s = bind_values(db, stmt, values); !s) return fail(s.error());
  const int columns = sqlite3_column_count(stmt);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    names.push_back(name == nullptr ? std::string() : valid_utf8(name));
  }
  Json rows = Json::array();
  auto& list = rows.get_ref<Json::array_t&>();
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (shape == RowShape::columns) {
      Json row = Json::array();
      auto& cells = row.get_ref<Json::array_t&>();
      cells.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) cells.push_back(column_value(stmt, c));
      list.push_back(std::move(row));
    } else {
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) {
        row[names[static_cast<std::size_t>(c)]] = column_value(stmt, c);
      }
      list.push_back(std::move(row));
    }
  }
  if (rc != SQLITE_DONE) return fail(database_error(db));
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
