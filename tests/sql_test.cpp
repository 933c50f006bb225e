#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <sqlite3.h>

#include "bus/dispatcher.h"
#include "facilities/sql/commands.h"
#include "facilities/sql/connection.h"
#include "facilities/sql/facility.h"
#include "facilities/sql/migrations.h"

namespace ostrel::facilities::sql {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDb = "sqlite:ostrel.db";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string collapse_spaces(const std::string& text) {
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

class TempFolder {
 public:
  TempFolder() { EXPECT_TRUE(dir_.isValid()); }
  [[nodiscard]] fs::path path() const { return fs::path(dir_.path().toStdString()); }

 private:
  QTemporaryDir dir_;
};

// A facility over a temporary configuration folder, with the product's migrations.
class SqlTest : public ::testing::Test {
 protected:
  SqlTest() : folder_(temp_.path() / "config"), sql_(folder_) {
    EXPECT_TRUE(sql_.add_migrations(kDb, builtin_migrations()).ok());
  }

  void load() {
    auto loaded = sql_.load(kDb);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
  }
  Json rows(const std::string& query, const Json& values = Json::array()) {
    auto r = sql_.select(kDb, query, values);
    EXPECT_TRUE(r.ok()) << query << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json::array();
  }
  Change run(const std::string& query, const Json& values = Json::array()) {
    auto r = sql_.execute(kDb, query, values);
    EXPECT_TRUE(r.ok()) << query << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Change{};
  }
  std::string run_error(const std::string& query, const Json& values = Json::array()) {
    auto r = sql_.execute(kDb, query, values);
    EXPECT_FALSE(r.ok()) << query;
    return r.ok() ? std::string() : r.error();
  }
  void add_conversation(const std::string& id, std::int64_t updated_at = 1) {
    run("INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
        Json::array({id, "title " + id, 1, updated_at}));
  }

  TempFolder temp_;
  fs::path folder_;
  SqlFacility sql_;
};

TEST(Migrations, CompiledInTextsAreTheFilesOfTheMigrationsFolder) {
  const auto& migrations = builtin_migrations();
  ASSERT_EQ(migrations.size(), 2U);
  const std::tuple<std::int64_t, const char*, const char*> expected[] = {
      {1, "create_system_prompts_table", "0001_create_system_prompts_table.sql"},
      {2, "create_chat_history_tables", "0002_create_chat_history_tables.sql"},
  };
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const auto& [version, description, file] = expected[i];
    EXPECT_EQ(migrations[i].version, version);
    EXPECT_EQ(migrations[i].description, description);
    const std::string text = read_bytes(fs::path(OSTREL_MIGRATIONS_DIR) / file);
    ASSERT_FALSE(text.empty()) << file;
    EXPECT_EQ(migrations[i].sql, text) << file;
  }
}

TEST_F(SqlTest, NewDatabaseGetsVersionsOneThenTwoAndReopeningAppliesNothing) {
  // The folder does not exist yet: load creates it and the file.
  ASSERT_FALSE(fs::exists(folder_));
  load();
  ASSERT_TRUE(fs::is_regular_file(folder_ / "ostrel.db"));

  const Json recorded = rows("SELECT version, description, applied_at FROM _ostrel_migrations");
  ASSERT_EQ(recorded.size(), 2U);
  EXPECT_EQ(recorded[0]["version"], 1);
  EXPECT_EQ(recorded[0]["description"], "create_system_prompts_table");
  EXPECT_EQ(recorded[1]["version"], 2);
  EXPECT_EQ(recorded[1]["description"], "create_chat_history_tables");
  for (const char* table : {"system_prompts", "conversations", "messages"}) {
    EXPECT_EQ(rows(std::string("SELECT COUNT(*) AS n FROM ") + table)[0]["n"], 0) << table;
  }

  // Reopened through the facility and through the runner itself: nothing more is applied.
  EXPECT_TRUE(sql_.close(std::string(kDb)));
  load();
  EXPECT_EQ(rows("SELECT version, description, applied_at FROM _ostrel_migrations"), recorded);
  EXPECT_TRUE(sql_.close(std::string(kDb)));

  auto connection = Connection::open(folder_ / "ostrel.db");
  ASSERT_TRUE(connection.ok()) << connection.error();
  auto again = apply_migrations(**connection, builtin_migrations());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->empty());

  // The runner reports the order it ran them in: a fresh file gets 1 then 2.
  auto fresh = Connection::open(temp_.path() / "fresh.db");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  auto applied = apply_migrations(**fresh, builtin_migrations());
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(*applied, (std::vector<std::int64_t>{1, 2}));
}

TEST(MigrationRunner, RunsInVersionOrderAndRollsBackAFailingMigrationWhole) {
  TempFolder temp;
  const std::string db = "sqlite:steps.db";
  // Registered out of order; 2 only works after 1, and 3 fails half-way.
  const std::vector<Migration> steps = {
      {2, "add_b", "ALTER TABLE t ADD COLUMN b TEXT;"},
      {1, "create_t", "CREATE TABLE t (a INTEGER);"},
      {3, "broken", "CREATE TABLE u (x INTEGER); INSERT INTO missing VALUES (1);"},
  };
  {
    SqlFacility sql(temp.path());
    ASSERT_TRUE(sql.add_migrations(db, steps).ok());
    auto loaded = sql.load(db);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(),
              "failed to load database sqlite:steps.db: migration 3 (broken) failed: error "
              "returned from database: (code: 1) no such table: missing");
    // A database whose migrations failed is not loaded.
    auto used = sql.select(db, "SELECT 1", Json::array());
    ASSERT_FALSE(used.ok());
    EXPECT_EQ(used.error(), "database sqlite:steps.db is not loaded");
  }
  {
    auto c = Connection::open(temp.path() / "steps.db");
    ASSERT_TRUE(c.ok()) << c.error();
    auto versions =
        (*c)->select("SELECT version FROM _ostrel_migrations ORDER BY version", Json::array());
    ASSERT_TRUE(versions.ok());
    EXPECT_EQ(*versions, Json::parse(R"([{"version":1},{"version":2}])"));
    auto columns = (*c)->select("SELECT name FROM pragma_table_info('t')", Json::array());
    EXPECT_EQ(*columns, Json::parse(R"([{"name":"a"},{"name":"b"}])"));
    auto u = (*c)->select("SELECT name FROM sqlite_master WHERE name = 'u'", Json::array());
    EXPECT_TRUE(u->empty()) << "the failed migration's first statement was kept";
  }
  {
    // Fixed, version 3 alone runs on the next load.
    std::vector<Migration> fixed = steps;
    fixed[2].sql = "CREATE TABLE u (x INTEGER);";
    auto c = Connection::open(temp.path() / "steps.db");
    auto applied = apply_migrations(**c, fixed);
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(*applied, std::vector<std::int64_t>{3});
  }

  SqlFacility sql(temp.path());
  auto twice = sql.add_migrations(db, {{1, "a", "SELECT 1;"}, {1, "b", "SELECT 1;"}});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(),
            "the migrations for sqlite:steps.db cannot be registered: migration version 1 is "
            "registered twice");
  EXPECT_FALSE(sql.add_migrations(db, {{0, "zero", "SELECT 1;"}}).ok());
}

TEST_F(SqlTest, SchemaMatchesExactly) {
  load();
  std::set<std::tuple<std::string, std::string, std::string>> objects;
  for (const Json& row : rows("SELECT type, name, tbl_name FROM sqlite_master")) {
    objects.emplace(row["type"].get<std::string>(), row["name"].get<std::string>(),
                    row["tbl_name"].get<std::string>());
  }
  const std::set<std::tuple<std::string, std::string, std::string>> expected = {
      {"table", "_ostrel_migrations", "_ostrel_migrations"},
      {"table", "system_prompts", "system_prompts"},
      {"table", "sqlite_sequence", "sqlite_sequence"},
      {"index", "idx_system_prompts_name", "system_prompts"},
      {"trigger", "update_system_prompts_timestamp", "system_prompts"},
      {"table", "conversations", "conversations"},
      {"index", "sqlite_autoindex_conversations_1", "conversations"},
      {"table", "messages", "messages"},
      {"index", "sqlite_autoindex_messages_1", "messages"},
      {"index", "idx_conversations_updated_at", "conversations"},
      {"index", "idx_messages_conversation_id", "messages"},
      {"index", "idx_messages_timestamp", "messages"},
      {"index", "idx_messages_conversation_timestamp", "messages"},
      {"index", "idx_messages_conversation_role", "messages"},
      {"trigger", "update_conversation_timestamp_on_message_insert", "messages"},
      {"trigger", "update_conversation_timestamp_on_message_update", "messages"},
  };
  EXPECT_EQ(objects, expected);

  // Columns: name, declared type, NOT NULL, default, primary key position.
  const auto columns = [this](const std::string& table) {
    std::ostringstream out;
    for (const Json& c : rows("SELECT * FROM pragma_table_info(?)", Json::array({table}))) {
      out << c["name"].get<std::string>() << " " << c["type"].get<std::string>() << " "
          << c["notnull"] << " " << c["dflt_value"] << " " << c["pk"] << "; ";
    }
    return out.str();
  };
  EXPECT_EQ(columns("system_prompts"),
            "id INTEGER 0 null 1; name TEXT 1 null 0; prompt TEXT 1 null 0; "
            "created_at TEXT 1 \"datetime('now')\" 0; updated_at TEXT 1 \"datetime('now')\" 0; ");
  EXPECT_EQ(columns("conversations"),
            "id TEXT 0 null 1; title TEXT 1 null 0; created_at INTEGER 1 null 0; "
            "updated_at INTEGER 1 null 0; ");
  EXPECT_EQ(columns("messages"),
            "id TEXT 0 null 1; conversation_id TEXT 1 null 0; role TEXT 1 null 0; "
            "content TEXT 1 null 0; timestamp INTEGER 1 null 0; attached_files TEXT 0 null 0; ");
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name = 'system_prompts' AND sql LIKE "
                 "'%AUTOINCREMENT%'")
                .size(),
            1U);
  EXPECT_EQ(rows("SELECT \"table\", \"from\", \"to\", on_delete FROM "
                 "pragma_foreign_key_list('messages')"),
            Json::parse(R"([{"table":"conversations","from":"conversation_id","to":"id",
                             "on_delete":"CASCADE"}])"));

  // Index key columns with their direction.
  const auto index = [this](const std::string& name) {
    std::ostringstream out;
    for (const Json& c :
         rows("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
              Json::array({name}))) {
      out << c["name"].get<std::string>() << (c["desc"] == 1 ? " DESC" : "") << ",";
    }
    return out.str();
  };
  EXPECT_EQ(index("idx_system_prompts_name"), "name,");
  EXPECT_EQ(index("idx_conversations_updated_at"), "updated_at DESC,");
  EXPECT_EQ(index("idx_messages_conversation_id"), "conversation_id,");
  EXPECT_EQ(index("idx_messages_timestamp"), "timestamp,");
  EXPECT_EQ(index("idx_messages_conversation_timestamp"), "conversation_id,timestamp,");
  EXPECT_EQ(index("idx_messages_conversation_role"), "conversation_id,role,timestamp,");

  const std::map<std::string, std::string> triggers = {
      {"update_system_prompts_timestamp",
       "CREATE TRIGGER update_system_prompts_timestamp AFTER UPDATE ON system_prompts FOR EACH "
       "ROW WHEN OLD.updated_at = NEW.updated_at BEGIN UPDATE system_prompts SET updated_at = "
       "datetime('now') WHERE id = NEW.id; END"},
      {"update_conversation_timestamp_on_message_insert",
       "CREATE TRIGGER update_conversation_timestamp_on_message_insert AFTER INSERT ON messages "
       "FOR EACH ROW BEGIN UPDATE conversations SET updated_at = NEW.timestamp WHERE id = "
       "NEW.conversation_id; END"},
      {"update_conversation_timestamp_on_message_update",
       "CREATE TRIGGER update_conversation_timestamp_on_message_update AFTER UPDATE ON messages "
       "FOR EACH ROW BEGIN UPDATE conversations SET updated_at = NEW.timestamp WHERE id = "
       "NEW.conversation_id; END"},
  };
  for (const Json& t : rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")) {
    const auto name = t["name"].get<std::string>();
    ASSERT_TRUE(triggers.count(name)) << name;
    EXPECT_EQ(collapse_spaces(t["sql"].get<std::string>()), triggers.at(name));
  }
}

TEST_F(SqlTest, MessageConstraintsAndTriggers) {
  load();
  add_conversation("c1");
  const std::string insert =
      "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) "
      "VALUES (?, ?, ?, ?, ?, ?)";

  // Only the three roles pass the CHECK constraint, case included.
  for (const char* role : {"user", "assistant", "system"}) {
    run(insert, Json::array({std::string("ok-") + role, "c1", role, "x", 1, nullptr}));
  }
  for (const char* role : {"tool", "User", ""}) {
    EXPECT_EQ(
        run_error(insert, Json::array({std::string("bad-") + role, "c1", role, "x", 1, nullptr})),
        "error returned from database: (code: 275) CHECK constraint failed: role IN "
        "('user', 'assistant', 'system')")
        << role;
  }
  // Foreign keys are enforced: no message without its conversation, none moved to a missing one.
  EXPECT_EQ(run_error(insert, Json::array({"orphan", "nope", "user", "x", 1, nullptr})),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(run_error("UPDATE messages SET conversation_id = 'nope' WHERE id = 'ok-user'"),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(run_error(insert, Json::array({"ok-user", "c1", "user", "dup", 1, nullptr})),
            "error returned from database: (code: 1555) UNIQUE constraint failed: messages.id");

  // The conversation's updated_at follows the message inserted or updated last.
  add_conversation("c2", 1000);
  for (int ts : {5, 9, 7}) {
    run(insert, Json::array({"m" + std::to_string(ts), "c2", "user", "x", ts, nullptr}));
  }
  EXPECT_EQ(rows("SELECT updated_at FROM conversations WHERE id = 'c2'")[0]["updated_at"], 7);
  run("UPDATE messages SET timestamp = 3 WHERE id = 'm9'");
  EXPECT_EQ(rows("SELECT updated_at FROM conversations WHERE id = 'c2'")[0]["updated_at"], 3);

  // Deleting a conversation deletes its messages, and only its own.
  EXPECT_EQ(run("DELETE FROM conversations WHERE id = ?", Json::array({"c2"})).rows_affected, 1);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM messages WHERE conversation_id = 'c2'")[0]["n"], 0);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM messages")[0]["n"], 3);
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
}

TEST_F(SqlTest, SystemPromptUpdatesAreStampedUnlessTheyWriteUpdatedAt) {
  load();
  const auto id = run("INSERT INTO system_prompts (name, prompt, created_at, updated_at) VALUES "
                      "(?, ?, ?, ?)",
                      Json::array({"p", "text", "2000-01-01 00:00:00", "2000-01-01 00:00:00"}))
                      .last_insert_id;
  const std::regex utc_text(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  struct Case {
    const char* update;
    const char* kept;  // the updated_at that must stay; nullptr: stamped with now
  };
  const Case cases[] = {
      {"UPDATE system_prompts SET name = 'renamed' WHERE id = ?", nullptr},
      {"UPDATE system_prompts SET prompt = 'new', updated_at = '1999-09-09 09:09:09' WHERE id = ?",
       "1999-09-09 09:09:09"},
      {"UPDATE system_prompts SET prompt = 'newer' WHERE id = ?", nullptr},
  };
  for (const Case& c : cases) {
    if (c.kept == nullptr) {
      run("UPDATE system_prompts SET updated_at = '2000-01-01 00:00:00' WHERE id = ?",
          Json::array({id}));
    }
    const std::string before = rows("SELECT datetime('now') AS t")[0]["t"];
    EXPECT_EQ(run(c.update, Json::array({id})).rows_affected, 1);
    const std::string after = rows("SELECT datetime('now') AS t")[0]["t"];
    const Json row = rows("SELECT * FROM system_prompts WHERE id = ?", Json::array({id}))[0];
    const std::string updated = row["updated_at"];
    if (c.kept != nullptr) {
      EXPECT_EQ(updated, c.kept) << c.update;
    } else {
      EXPECT_TRUE(std::regex_match(updated, utc_text)) << updated;
      EXPECT_LE(before, updated) << c.update;
      EXPECT_GE(after, updated) << c.update;
    }
    EXPECT_EQ(row["created_at"], "2000-01-01 00:00:00");
  }
  // AUTOINCREMENT: a deleted highest id is not handed out again.
  run("DELETE FROM system_prompts WHERE id = ?", Json::array({id}));
  EXPECT_GT(run("INSERT INTO system_prompts (name, prompt) VALUES ('q', 'r')").last_insert_id, id);
}

TEST_F(SqlTest, ValuesAreBoundAndComeBackUnchanged) {
  load();
  run("CREATE TABLE x (v)");  // no type affinity: values keep their own type
  const Json values = Json::parse(R"([
    "it's", "\"double\"", "'; DROP TABLE x; --", "Robert'); DROP TABLE conversations;--", "",
    "a\u0000b", "héllo 🦊 中文 ‮", "?", "$1",
    9223372036854775807, -9223372036854775808, 1734567890123, 9007199254740993, 0, -1,
    1.5, -0.25, 1e300, null
  ])");
  for (const Json& v : values) {
    const Change c = run("INSERT INTO x (v) VALUES (?)", Json::array({v}));
    EXPECT_EQ(c.rows_affected, 1) << v.dump();
  }
  const Json back = rows("SELECT v FROM x ORDER BY rowid");
  ASSERT_EQ(back.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(back[i]["v"], values[i]) << i;
    EXPECT_EQ(back[i]["v"].dump(), values[i].dump()) << i;  // exactly, 64-bit integers too
  }
  EXPECT_EQ(
      rows("SELECT COUNT(*) AS n FROM sqlite_master WHERE name IN ('x', 'conversations')")[0]["n"],
      2);

  // Booleans are stored as 0 and 1; "$N" takes the N-th value wherever it stands.
  EXPECT_EQ(rows("SELECT ? AS t, ? AS f", Json::array({true, false})),
            Json::parse(R"([{"t":1,"f":0}])"));
  EXPECT_EQ(rows("SELECT $2 AS a, $1 AS b, $2 AS c", Json::array({"one", "two"})),
            Json::parse(R"([{"a":"two","b":"one","c":"two"}])"));
  EXPECT_EQ(rows("SELECT ?2 AS a, ?1 AS b", Json::array({"one", "two"})),
            Json::parse(R"([{"a":"two","b":"one"}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM x WHERE v = $1 OR v = $1", Json::array({"it's"})),
            Json::parse(R"([{"n":1}])"));
}

TEST_F(SqlTest, RefusedStatementsAndValuesLeaveTheConnectionAsItWas) {
  load();
  run("CREATE TABLE x (v)");
  struct Case {
    const char* query;
    const char* values;
    const char* error;
  };
  const Case cases[] = {
      {"INSERT INTO x VALUES (?)", R"([{"a":1}])",
       "value 1 is an object: only null, numbers, booleans and text can be bound"},
      {"INSERT INTO x VALUES (?)", R"([[1,2]])",
       "value 1 is a list: only null, numbers, booleans and text can be bound"},
      {"INSERT INTO x VALUES (?)", R"([18446744073709551615])",
       "value 1 (18446744073709551615) does not fit a 64-bit signed integer"},
      {"INSERT INTO x VALUES (?)", R"([])", "the query takes 1 value but 0 were given"},
      {"INSERT INTO x VALUES (?)", R"([1,2])", "the query takes 1 value but 2 were given"},
      {"INSERT INTO x VALUES ($2)", R"([1])", "the query takes 2 values but 1 was given"},
      {"INSERT INTO x VALUES (:v)", R"([1])",
       "the placeholder :v is not supported: use ? or $1, $2, ..."},
      {"INSERT INTO x VALUES ($name)", R"([1])",
       "the placeholder $name is not supported: use ? or $1, $2, ..."},
      {"INSERT INTO x VALUES (1); DROP TABLE x", "[]",
       "the query holds more than one statement: send them one at a time, or together in one "
       "sql.batch"},
      {"  ", "[]", "the query is empty"},
      {"-- only a comment", "[]", "the query is empty"},
      {"BEGIN", "[]",
       "transaction statements are not accepted here (the connection is shared by the windows): "
       "send changes that belong together in one sql.batch"},
      {"SAVEPOINT s", "[]",
       "transaction statements are not accepted here (the connection is shared by the windows): "
       "send changes that belong together in one sql.batch"},
      {"ATTACH DATABASE ? AS other", R"(["/tmp/other.db"])",
       "ATTACH and DETACH are not accepted: load each database by its name"},
      {"PRAGMA foreign_keys = OFF", "[]",
       "PRAGMA foreign_keys cannot be changed on this connection"},
      {"PRAGMA main.JOURNAL_MODE = DELETE", "[]",
       "PRAGMA journal_mode cannot be changed on this connection"},
      {"INSERT INTO nope VALUES (1)", "[]",
       "error returned from database: (code: 1) no such table: nope"},
      {"SELEC 1", "[]", "error returned from database: (code: 1) near \"SELEC\": syntax error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_error(c.query, Json::parse(c.values)), c.error) << c.query;
  }
  // A trailing ";" and comments are one statement.
  run("INSERT INTO x VALUES (1); -- done", Json::array());
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM x")[0]["n"], 1);
  EXPECT_EQ(rows("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(rows("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_FALSE(fs::exists("/tmp/other.db"));
}

// A window reaches only the rows of its database: no copy of the file elsewhere, no setting of
// the shared connection, no memory address of the process.
TEST_F(SqlTest, WindowsCannotReachBeyondTheRows) {
  load();
  add_conversation("c");
  const fs::path copy = temp_.path() / "copy.db";
  const std::string vacuum =
      "VACUUM is not accepted: a window may neither copy the database elsewhere (VACUUM INTO) "
      "nor rebuild it";
  const auto changed = [](const std::string& name) {
    return "PRAGMA " + name + " cannot be changed on this connection";
  };
  const std::string tokenizer =
      "the function fts3_tokenizer is not accepted: it hands out memory addresses of the "
      "application";
  const std::pair<std::string, std::string> cases[] = {
      {"VACUUM INTO '" + copy.string() + "'", vacuum},
      {"  ; VACUUM main INTO '" + copy.string() + "' -- copy", vacuum},
      {"VACUUM", vacuum},
      {"PRAGMA query_only = 1", changed("query_only")},
      {"PRAGMA main.synchronous = OFF", changed("synchronous")},
      {"PRAGMA schema_version = 1", changed("schema_version")},
      {"PRAGMA temp_store_directory = '" + temp_.path().string() + "'",
       changed("temp_store_directory")},
      {"PRAGMA user_version = 7", changed("user_version")},
      {"PRAGMA cache_size(1)", changed("cache_size")},
      {"PRAGMA recursive_triggers = 1", changed("recursive_triggers")},
      {"PRAGMA Foreign_Keys = 0", changed("foreign_keys")},
      {"PRAGMA wal_checkpoint(TRUNCATE)", "PRAGMA wal_checkpoint cannot be run on this connection"},
      {"PRAGMA optimize", "PRAGMA optimize cannot be run on this connection"},
      {"SELECT fts3_tokenizer('simple')", tokenizer},
      {"SELECT hex(FTS3_TOKENIZER('porter')) AS p", tokenizer},
      {"SELECT fts3_tokenizer('mine', x'0000000000000000')", tokenizer},
  };
  for (const auto& [query, error] : cases) {
    EXPECT_EQ(run_error(query), error) << query;
    auto selected = sql_.select(kDb, query, Json::array());
    EXPECT_EQ(selected.ok() ? selected->dump() : selected.error(), error) << query;
  }
  // The path may also come as a value, and a batch refuses it the same way.
  auto bound = sql_.execute(kDb, "VACUUM INTO ?", Json::array({copy.string()}));
  EXPECT_EQ(bound.ok() ? "answered" : bound.error(), vacuum);
  auto batch = sql_.batch(kDb, {{"UPDATE conversations SET title = 'x'", Json::array()},
                                {"PRAGMA query_only = ON", Json::array()}});
  EXPECT_EQ(batch.ok() ? "answered" : batch.error(),
            "statement 2 of 2 failed and the batch was rolled back: " + changed("query_only"));
  EXPECT_FALSE(fs::exists(copy));

  // Reading settings and the schema still works, and nothing above took effect.
  EXPECT_EQ(rows("PRAGMA query_only"), Json::parse(R"([{"query_only":0}])"));
  EXPECT_EQ(rows("PRAGMA synchronous"), Json::parse(R"([{"synchronous":2}])"));
  EXPECT_EQ(rows("PRAGMA user_version"), Json::parse(R"([{"user_version":0}])"));
  EXPECT_EQ(rows("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('conversations') ORDER BY cid").size(), 4U);
  EXPECT_EQ(rows("PRAGMA table_info(messages)").size(), 6U);
  EXPECT_EQ(rows("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])"));
  EXPECT_EQ(rows("SELECT title FROM conversations"), Json::parse(R"([{"title":"title c"}])"));
  EXPECT_EQ(run("UPDATE conversations SET title = 'still writable'").rows_affected, 1);
}

TEST_F(SqlTest, SelectKeepsColumnOrderAndTypes) {
  load();
  const Json result = rows(
      "SELECT 1 AS i, 1.5 AS r, 'x' AS t, NULL AS n, x'00ff10' AS b, x'' AS e, "
      "9223372036854775807 AS big, 1734567890123 AS ms");
  ASSERT_EQ(result.size(), 1U);
  EXPECT_EQ(result[0].dump(), R"({"i":1,"r":1.5,"t":"x","n":null,"b":"AP8Q","e":"",)"
                              R"("big":9223372036854775807,"ms":1734567890123})");
  // Text that is not UTF-8 still travels as JSON.
  const Json odd = rows("SELECT CAST(x'61ff62eda080' AS TEXT) AS t");
  EXPECT_EQ(odd[0]["t"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NO_THROW((void)odd.dump());
  EXPECT_EQ(rows("SELECT 1 AS a WHERE 0"), Json::array());
}

TEST_F(SqlTest, ColumnarSelectGivesNamesOnceAndRowsAsLists) {
  load();
  const auto columnar = [this](const std::string& query) {
    auto r = sql_.select(kDb, query, Json::array(), RowShape::columns);
    EXPECT_TRUE(r.ok()) << query << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r->dump() : std::string();
  };
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 1 AS i, 1.5 AS r, 'x' AS t, NULL AS n, x'00ff' AS b, 9223372036854775807 AS big, "
       "CAST(x'61ff' AS TEXT) AS odd",
       R"({"columns":["i","r","t","n","b","big","odd"],)"
       R"("rows":[[1,1.5,"x",null,"AP8=",9223372036854775807,"a\uFFFD"]]})"},
      // Rows of objects would fold the two "a" columns into one key.
      {"SELECT 1 AS a, 2 AS a", R"({"columns":["a","a"],"rows":[[1,2]]})"},
      {"SELECT 1 AS a WHERE 0", R"({"columns":["a"],"rows":[]})"},
  };
  for (const auto& [query, answer] : cases) {
    EXPECT_EQ(Json::parse(columnar(query)), Json::parse(answer)) << query;
  }
  add_conversation("b", 1734567890123);
  add_conversation("a", 1734567890124);
  EXPECT_EQ(columnar("SELECT * FROM conversations ORDER BY updated_at DESC"),
            R"({"columns":["id","title","created_at","updated_at"],"rows":[)"
            R"(["a","title a",1,1734567890124],["b","title b",1,1734567890123]]})");
  auto refused =
      sql_.select(kDb, "SELECT nope FROM conversations", Json::array(), RowShape::columns);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "error returned from database: (code: 1) no such column: nope");
}

TEST_F(SqlTest, BlobsComeAsBase64Text) {
  load();
  EXPECT_EQ(rows("SELECT x'fbff' AS a, x'00' AS b, x'0102' AS c, x'010203' AS d"),
            Json::parse(R"([{"a":"+/8=","b":"AA==","c":"AQI=","d":"AQID"}])"));
  // 50 MB: about 67 MB of text, not fifty million numbers.
  auto big = sql_.select(kDb, "SELECT zeroblob(50000000) AS b", Json::array());
  ASSERT_TRUE(big.ok()) << big.error();
  ASSERT_TRUE((*big)[0]["b"].is_string());
  const auto& text = (*big)[0]["b"].get_ref<const std::string&>();
  ASSERT_EQ(text.size(), 66'666'668U);
  EXPECT_EQ(text.find_first_not_of('A'), text.size() - 1);
  EXPECT_EQ(text.back(), '=');
}

TEST(SqlResultSize, ASelectPastTheBoundFailsWholeAndTheConnectionGoesOn) {
  TempFolder temp;
  const auto too_large = [](const std::string& size) {
    return "the result is larger than " + size +
           " and was not answered: ask for fewer rows or columns at a time (LIMIT and OFFSET "
           "read it in parts)";
  };
  // The product's bound: a blob's size is known before its bytes are made.
  SqlFacility standard(temp.path() / "standard");
  ASSERT_TRUE(standard.load(kDb).ok());
  auto huge = standard.select(kDb, "SELECT zeroblob(200000000) AS b", Json::array());
  EXPECT_EQ(huge.ok() ? "answered" : huge.error(), too_large("128 MiB"));

  SqlFacility small(temp.path() / "small", Limits{.max_result_bytes = std::size_t{1} << 20});
  ASSERT_TRUE(small.load(kDb).ok());
  const std::string count =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "LIMIT ?) SELECT i FROM n";
  struct Case {
    std::string query;
    Json values;
    RowShape shape;
    bool fits;
  };
  const Case cases[] = {
      {"SELECT zeroblob(2000000) AS b", Json::array(), RowShape::objects, false},
      {"SELECT zeroblob(700000) AS b", Json::array(), RowShape::columns, true},
      {"SELECT printf('%.*c', 2000000, 'x') AS t", Json::array(), RowShape::columns, false},
      // Many small values add up: each costs far more in memory than its digits.
      {count, Json::array({100000}), RowShape::objects, false},
      {count, Json::array({100000}), RowShape::columns, false},
      {count, Json::array({1000}), RowShape::objects, true},
  };
  for (const Case& c : cases) {
    auto r = small.select(kDb, c.query, c.values, c.shape);
    if (c.fits) {
      EXPECT_TRUE(r.ok()) << c.query << ": " << r.error();
    } else {
      EXPECT_EQ(r.ok() ? "answered" : r.error(), too_large("1 MiB")) << c.query;
    }
  }
  auto after = small.select(kDb, "SELECT 1 AS one", Json::array());
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(*after, Json::parse(R"([{"one":1}])"));
}

TEST(Utf8, InvalidSequencesAreReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\xA6\x8A", "\xC3\xA9\xF0\x9F\xA6\x8A"},  // é and a four-byte emoji
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                                // cut short
      // Long ASCII runs around the faults, read eight bytes at a time.
      {"0123456789abcdef\xFF"
       "0123456789\xC3\xA9xyz\x80",
       "0123456789abcdef\xEF\xBF\xBD"
       "0123456789\xC3\xA9xyz\xEF\xBF\xBD"},
      {"01234567\xE2\x82\xAC", "01234567\xE2\x82\xAC"},  // a euro sign right after a word
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out);
}

TEST_F(SqlTest, ExecuteReportsRowsAffectedAndLastInsertId) {
  load();
  add_conversation("a");
  add_conversation("b");
  add_conversation("c");
  const Change prompt =
      run("INSERT INTO system_prompts (name, prompt) VALUES (?, ?)", Json::array({"n", "p"}));
  EXPECT_EQ(prompt.rows_affected, 1);
  EXPECT_EQ(prompt.last_insert_id, 1);
  EXPECT_EQ(run("UPDATE conversations SET title = 't'").rows_affected, 3);
  // A statement that changes nothing reports 0, not the count of the statement before it.
  EXPECT_EQ(run("UPDATE conversations SET title = 't' WHERE id = 'none'").rows_affected, 0);
  run("UPDATE conversations SET title = 'u'");
  EXPECT_EQ(run("SELECT * FROM conversations").rows_affected, 0);
  EXPECT_EQ(
      run("DELETE FROM conversations WHERE id IN (?, ?)", Json::array({"a", "b"})).rows_affected,
      2);
}

TEST_F(SqlTest, BatchIsOneTransactionRolledBackWhole) {
  load();
  const std::string insert_message =
      "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) "
      "VALUES (?, ?, ?, ?, ?, ?)";
  const std::vector<Query> good = {
      {"INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
       Json::array({"c", "t", 1, 1})},
      {insert_message, Json::array({"m1", "c", "user", "q", 10, nullptr})},
      {insert_message, Json::array({"m2", "c", "assistant", "a", 11, R"([{"name":"f.png"}])"})},
  };
  auto changes = sql_.batch(kDb, good);
  ASSERT_TRUE(changes.ok()) << changes.error();
  ASSERT_EQ(changes->size(), 3U);
  for (const Change& c : *changes) EXPECT_EQ(c.rows_affected, 1);

  struct Case {
    std::vector<Query> statements;
    const char* error;
  };
  const Case cases[] = {
      {{{"UPDATE conversations SET title = ? WHERE id = ?", Json::array({"changed", "c"})},
        {"DELETE FROM messages WHERE conversation_id = ?", Json::array({"c"})},
        {insert_message, Json::array({"m3", "c", "user", "q", 12, nullptr})},
        {insert_message, Json::array({"m4", "c", "robot", "a", 13, nullptr})}},
       "statement 4 of 4 failed and the batch was rolled back: error returned from database: "
       "(code: 275) CHECK constraint failed: role IN ('user', 'assistant', 'system')"},
      {{{"DELETE FROM messages WHERE conversation_id = ?", Json::array({"c"})},
        {insert_message, Json::array({"m3", "c", "user", Json::object(), 12, nullptr})}},
       "statement 2 of 2 failed and the batch was rolled back: value 4 is an object: only null, "
       "numbers, booleans and text can be bound"},
      {{{"DELETE FROM messages", Json::array()}, {"COMMIT", Json::array()}},
       "statement 2 of 2 failed and the batch was rolled back: transaction statements are not "
       "accepted here (the connection is shared by the windows): send changes that belong "
       "together in one sql.batch"},
      {{{"DELETE FROM conversations", Json::array()},
        {insert_message, Json::array({"m9", "c", "user", "q", 12, nullptr})}},
       "statement 2 of 2 failed and the batch was rolled back: error returned from database: "
       "(code: 787) FOREIGN KEY constraint failed"},
  };
  const Json before = rows("SELECT * FROM messages ORDER BY id");
  const Json conversation = rows("SELECT * FROM conversations");
  for (const Case& c : cases) {
    auto r = sql_.batch(kDb, c.statements);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(rows("SELECT * FROM messages ORDER BY id"), before);
    EXPECT_EQ(rows("SELECT * FROM conversations"), conversation);
  }
  // No transaction was left open: a later change is kept after the database is closed.
  run("UPDATE conversations SET title = 'after' WHERE id = 'c'");
  sql_.close(std::nullopt);
  load();
  EXPECT_EQ(rows("SELECT title FROM conversations")[0]["title"], "after");
  auto empty = sql_.batch(kDb, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(DatabasePaths, OnlyPlainFileNamesInsideTheFolder) {
  const fs::path folder = "/home/u/.config/Ostrel";
  const char* accepted[] = {"sqlite:ostrel.db", "sqlite:other-file_1.db", "sqlite:.hidden.db",
                            "sqlite:données.db"};
  for (const char* db : accepted) {
    auto path = resolve_database(db, folder);
    ASSERT_TRUE(path.ok()) << db << ": " << path.error();
    EXPECT_EQ(path->parent_path(), folder) << db;
  }
  const std::string plain =
      "; give a plain file name, such as \"sqlite:ostrel.db\", for a file in the configuration "
      "folder";
  const std::pair<const char*, std::string> refused[] = {
      {"sqlite:../x.db",
       "invalid database path \"sqlite:../x.db\": folders and absolute paths "
       "are not accepted" +
           plain},
      {"sqlite:/etc/x.db",
       "invalid database path \"sqlite:/etc/x.db\": folders and absolute "
       "paths are not accepted" +
           plain},
      {"sqlite:a\\b.db",
       "invalid database path \"sqlite:a\\b.db\": folders and absolute paths "
       "are not accepted" +
           plain},
      {"sqlite:..", R"(invalid database path "sqlite:..": "." and ".." are not accepted)" + plain},
      {"sqlite:x..db",
       "invalid database path \"sqlite:x..db\": \".\" and \"..\" are not "
       "accepted" +
           plain},
      {"sqlite:.", R"(invalid database path "sqlite:.": "." and ".." are not accepted)" + plain},
      {"sqlite:", "invalid database path \"sqlite:\": the file name is empty" + plain},
      {"sqlite:a\nb",
       "invalid database path \"sqlite:a\nb\": control characters are not "
       "accepted" +
           plain},
      {"mysql:x",
       "unsupported database \"mysql:x\": only \"sqlite:\" followed by a file name "
       "is supported"},
      {"SQLITE:x.db",
       "unsupported database \"SQLITE:x.db\": only \"sqlite:\" followed by a "
       "file name is supported"},
      {"ostrel.db",
       "unsupported database \"ostrel.db\": only \"sqlite:\" followed by a file "
       "name is supported"},
  };
  for (const auto& [db, error] : refused) {
    auto path = resolve_database(db, folder);
    ASSERT_FALSE(path.ok()) << db;
    EXPECT_EQ(path.error(), error);
  }
}

TEST_F(SqlTest, RefusedPathsCreateNothing) {
  for (const char* db : {"sqlite:../escape.db", "sqlite:sub/inner.db", "mysql:x"}) {
    auto r = sql_.load(db);
    ASSERT_FALSE(r.ok()) << db;
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "escape.db"));
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(SqlTest, DatabasesMustBeLoadedAndCanBeClosed) {
  const std::string not_loaded = "database sqlite:ostrel.db is not loaded";
  EXPECT_EQ(run_error("SELECT 1"), not_loaded);
  EXPECT_EQ(sql_.select(kDb, "SELECT 1", Json::array()).error(), not_loaded);
  EXPECT_EQ(sql_.batch(kDb, {{"SELECT 1", Json::array()}}).error(), not_loaded);
  EXPECT_FALSE(sql_.close(std::string(kDb)));

  load();
  load();  // a second load keeps the same connection
  ASSERT_TRUE(sql_.load("sqlite:second.db").ok());
  EXPECT_EQ(rows("SELECT 1 AS one"), Json::parse(R"([{"one":1}])"));
  EXPECT_TRUE(sql_.close(std::string(kDb)));
  EXPECT_FALSE(sql_.close(std::string(kDb)));
  EXPECT_EQ(run_error("SELECT 1"), not_loaded);
  ASSERT_TRUE(sql_.select("sqlite:second.db", "SELECT 1", Json::array()).ok());
  EXPECT_TRUE(sql_.close(std::nullopt));
  EXPECT_FALSE(sql_.select("sqlite:second.db", "SELECT 1", Json::array()).ok());
  EXPECT_FALSE(sql_.close(std::nullopt));
}

TEST_F(SqlTest, EveryConnectionHasForeignKeysAndWal) {
  for (int round = 0; round < 2; ++round) {
    load();
    EXPECT_EQ(rows("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
    EXPECT_EQ(rows("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
    EXPECT_EQ(rows("PRAGMA busy_timeout"), Json::parse(R"([{"timeout":5000}])"));
    EXPECT_FALSE(sql_.execute(kDb,
                              "INSERT INTO messages (id, conversation_id, role, content, "
                              "timestamp) VALUES ('m', 'missing', 'user', 'x', 1)",
                              Json::array())
                     .ok());
    sql_.close(std::nullopt);
  }
}

TEST_F(SqlTest, AFileThatIsNotADatabaseIsReportedAndLeftAlone) {
  fs::create_directories(folder_);
  const fs::path file = folder_ / "ostrel.db";
  std::mt19937 random(7);
  std::string noise(std::size_t{64} * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  write_bytes(file, noise);

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = sql_.load(kDb);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "failed to load database sqlite:ostrel.db: error returned from database: (code: 26) "
              "file is not a database");
    EXPECT_EQ(run_error("SELECT 1"), "database sqlite:ostrel.db is not loaded");
  }
  EXPECT_EQ(read_bytes(file), noise);

  // A folder where the file should be.
  fs::create_directories(folder_ / "folder.db");
  auto r = sql_.load("sqlite:folder.db");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "failed to load database sqlite:folder.db: error returned from database: (code: 14) "
            "unable to open database file");
}

TEST_F(SqlTest, ACorruptPageGivesAnErrorAndTheFileIsNotWritten) {
  load();
  add_conversation("c");
  constexpr int kRows = 300;
  std::vector<Query> fill;
  fill.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    fill.push_back(
        {"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES "
         "(?, 'c', 'user', ?, ?)",
         Json::array(
             {"m" + std::to_string(i), std::string(900, static_cast<char>('a' + i % 26)), i})});
  }
  ASSERT_TRUE(sql_.batch(kDb, fill).ok());
  sql_.close(std::nullopt);  // checkpoints the WAL into the file

  const fs::path file = folder_ / "ostrel.db";
  std::string bytes = read_bytes(file);
  const std::size_t page = 4096;
  ASSERT_GT(bytes.size(), 40 * page);
  // Scramble pages in the middle of the messages table.
  std::mt19937 random(11);
  for (std::size_t i = 20 * page; i < 30 * page; ++i) bytes[i] = static_cast<char>(random());
  write_bytes(file, bytes);

  auto loaded = sql_.load(kDb);
  if (loaded.ok()) {
    auto r = sql_.select(kDb, "SELECT id, content FROM messages ORDER BY timestamp", Json::array());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("database disk image is malformed"), std::string::npos) << r.error();
    sql_.close(std::nullopt);
  }
  EXPECT_EQ(read_bytes(file), bytes);
}

TEST_F(SqlTest, FortyThousandConversationsComeBackInOneJoin) {
  load();
  constexpr int kConversations = 40000;
  constexpr int kMessages = 3;
  std::vector<Query> inserts;
  inserts.reserve(std::size_t{kConversations} * (kMessages + 1));
  for (int c = 0; c < kConversations; ++c) {
    const std::string id = "conv_" + std::to_string(c);
    inserts.push_back(
        {"INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
         Json::array({id, "t", 1734567890000 + c, 0})});
    for (int m = 0; m < kMessages; ++m) {
      inserts.push_back(
          {"INSERT INTO messages (id, conversation_id, role, content, timestamp) "
           "VALUES (?, ?, ?, ?, ?)",
           Json::array({id + "_" + std::to_string(m), id, "user", "x",
                        1734567890000 + std::int64_t{c} * 10 + (kMessages - m)})});
    }
  }
  auto inserted = sql_.batch(kDb, inserts);
  ASSERT_TRUE(inserted.ok()) << inserted.error();

  const Json joined = rows(
      "SELECT c.id AS conversation, c.updated_at, m.id AS message, m.timestamp FROM conversations "
      "c JOIN messages m ON m.conversation_id = c.id ORDER BY c.updated_at DESC, m.timestamp ASC");
  ASSERT_EQ(joined.size(), static_cast<std::size_t>(kConversations * kMessages));
  std::set<std::string> conversations;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    conversations.insert(joined[i]["conversation"].get<std::string>());
    if (i % kMessages > 0) {
      EXPECT_EQ(joined[i]["conversation"], joined[i - 1]["conversation"]);
      EXPECT_GT(joined[i]["timestamp"].get<std::int64_t>(),
                joined[i - 1]["timestamp"].get<std::int64_t>());
    }
  }
  EXPECT_EQ(conversations.size(), static_cast<std::size_t>(kConversations));
  // The trigger left every updated_at at the last inserted message's 64-bit time.
  EXPECT_EQ(joined[0]["updated_at"], 1734567890000 + std::int64_t{kConversations - 1} * 10 + 1);
}

// The bus rows, with the event loop answering.
class SqlCommandsTest : public ::testing::Test {
 protected:
  explicit SqlCommandsTest(Limits limits = {})
      : runner_(bus::make_qt_task_runner()),
        sql_(temp_.path() / "config", limits),
        dispatcher_(table_, *runner_) {
    EXPECT_TRUE(sql_.add_migrations(kDb, builtin_migrations()).ok());
    register_sql_commands(table_, sql_);
  }
  ~SqlCommandsTest() override { runner_->drain(); }

  Result<Json> call(const std::string& label, const std::string& name, const Json& args) {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch(label, name, args,
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    pump_until([&answer] { return answer.has_value(); });
    if (!answer) return fail("no answer");
    return *answer;
  }
  Result<Json> call(const std::string& name, const char* args) {
    return call("main", name, Json::parse(args));
  }

  template <class Pred>
  static void pump_until(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }

  TempFolder temp_;
  std::unique_ptr<bus::TaskRunner> runner_;
  SqlFacility sql_;
  bus::CommandTable table_;
  bus::Dispatcher dispatcher_;
};

TEST_F(SqlCommandsTest, ArgumentsAndAnswersOnTheBus) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* answer;  // JSON text, or the error
  };
  const Case cases[] = {
      {"sql.execute", R"({"db":"sqlite:ostrel.db","query":"SELECT 1","values":[]})", false,
       "database sqlite:ostrel.db is not loaded"},
      {"sql.load", R"({})", false, "command sql.load missing required key db"},
      {"sql.load", R"({"db":"sqlite:../x.db"})", false,
       "invalid database path \"sqlite:../x.db\": folders and absolute paths are not accepted; "
       "give a plain file name, such as \"sqlite:ostrel.db\", for a file in the configuration "
       "folder"},
      {"sql.load", R"({"db":"sqlite:ostrel.db"})", true, R"("sqlite:ostrel.db")"},
      {"sql.execute", R"({"db":"sqlite:ostrel.db"})", false,
       "command sql.execute missing required key query"},
      {"sql.execute", R"({"db":"sqlite:ostrel.db","query":"SELECT 1","values":{"a":1}})", false,
       "invalid args `values` for command `sql.execute`: invalid type: map, expected a sequence"},
      {"sql.execute",
       R"j({"db":"sqlite:ostrel.db","query":"INSERT INTO conversations (id, title, created_at, updated_at) VALUES ($1, $2, $3, $3)","values":["c","t",1734567890123]})j",
       true, R"({"rowsAffected":1,"lastInsertId":1})"},
      {"sql.execute",
       R"({"db":"sqlite:ostrel.db","query":"UPDATE conversations SET updated_at = ? WHERE id = ?","values":[9007199254740993,"c"]})",
       true, R"({"rowsAffected":1,"lastInsertId":1})"},
      {"sql.select", R"({"db":"sqlite:ostrel.db","query":"SELECT * FROM conversations"})", true,
       R"([{"id":"c","title":"t","created_at":1734567890123,"updated_at":9007199254740993}])"},
      {"sql.select",
       R"({"db":"sqlite:ostrel.db","query":"SELECT * FROM conversations","columnar":true})", true,
       R"({"columns":["id","title","created_at","updated_at"],"rows":[["c","t",1734567890123,9007199254740993]]})"},
      {"sql.select",
       R"({"db":"sqlite:ostrel.db","query":"SELECT id FROM conversations","columnar":false})", true,
       R"([{"id":"c"}])"},
      {"sql.select", R"({"db":"sqlite:ostrel.db","query":"SELECT 1","columnar":"yes"})", false,
       "invalid args `columnar` for command `sql.select`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"sql.select", R"({"db":"sqlite:ostrel.db","query":"SELECT ? AS v","values":[[1]]})", false,
       "value 1 is a list: only null, numbers, booleans and text can be bound"},
      {"sql.batch", R"({"db":"sqlite:ostrel.db","statements":{}})", false,
       "invalid args `statements` for command `sql.batch`: invalid type: map, expected a "
       "sequence"},
      {"sql.batch", R"({"db":"sqlite:ostrel.db","statements":[{"values":[]}]})", false,
       "invalid args `statements` for command `sql.batch`: statement 1: query must be a string"},
      {"sql.batch", R"({"db":"sqlite:ostrel.db","statements":[{"query":"SELECT 1"},7]})", false,
       "invalid args `statements` for command `sql.batch`: statement 2: invalid type: integer "
       "`7`, expected a map with query and values"},
      {"sql.batch", R"({"db":"sqlite:ostrel.db","statements":[{"query":"SELECT 1","values":"x"}]})",
       false,
       "invalid args `statements` for command `sql.batch`: statement 1: values must be a list"},
      {"sql.batch",
       R"j({"db":"sqlite:ostrel.db","statements":[
           {"query":"UPDATE conversations SET title = ? WHERE id = ?","values":["u","c"]},
           {"query":"INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, ?, ?, ?, ?)","values":["m","c","user","hi",5]}]})j",
       true, R"([{"rowsAffected":1,"lastInsertId":1},{"rowsAffected":1,"lastInsertId":1}])"},
      {"sql.select",
       R"({"db":"sqlite:ostrel.db","query":"SELECT title, updated_at FROM conversations"})", true,
       R"([{"title":"u","updated_at":5}])"},
      {"sql.close", R"({"db":"sqlite:ostrel.db"})", true, "true"},
      {"sql.close", R"({"db":"sqlite:ostrel.db"})", true, "false"},
      {"sql.close", R"({"db":7})", false,
       "invalid args `db` for command `sql.close`: invalid type: integer `7`, expected a string"},
      {"sql.load", R"({"db":"sqlite:ostrel.db"})", true, R"("sqlite:ostrel.db")"},
      {"sql.close", R"({})", true, "true"},
  };
  for (const Case& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_EQ(r.ok(), c.ok) << c.name << " " << c.args << ": " << (r.ok() ? r->dump() : r.error());
    EXPECT_EQ(r.ok() ? r->dump() : r.error(), c.answer) << c.name << " " << c.args;
  }
}

TEST_F(SqlCommandsTest, CaptureWindowsCannotReachTheDatabase) {
  for (const char* name : {"sql.load", "sql.execute", "sql.select", "sql.batch", "sql.close"}) {
    auto r = call("capture-overlay-0", name, Json::parse(R"({"db":"sqlite:ostrel.db"})"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              std::string("Command ") + name + " is not available in the capture window");
  }
  EXPECT_FALSE(fs::exists(temp_.path() / "config" / "ostrel.db"));
}

TEST_F(SqlCommandsTest, WindowsShareOneConnectionAtTheSameTime) {
  ASSERT_TRUE(call("sql.load", R"({"db":"sqlite:ostrel.db"})").ok());
  ASSERT_TRUE(
      call(
          "sql.execute",
          R"j({"db":"sqlite:ostrel.db","query":"INSERT INTO conversations VALUES ('c', 't', 0, 0)"})j")
          .ok());
  // Many rewrites from both windows in flight at once: each batch stays whole.
  constexpr int kCalls = 120;
  int answered = 0;
  int failed = 0;
  for (int i = 0; i < kCalls; ++i) {
    Json statements = Json::array();
    statements.push_back({{"query", "DELETE FROM messages WHERE conversation_id = 'c'"}});
    for (int m = 0; m < 3; ++m) {
      statements.push_back(
          {{"query",
            "INSERT INTO messages (id, conversation_id, role, content, timestamp) VALUES (?, "
            "'c', 'user', ?, ?)"},
           {"values", Json::array({"m" + std::to_string(m), "call " + std::to_string(i), m})}});
    }
    const Json args = {{"db", "sqlite:ostrel.db"}, {"statements", statements}};
    dispatcher_.dispatch(i % 2 == 0 ? "main" : "dashboard", "sql.batch", args,
                         [&](const Result<Json>& r) {
                           ++answered;
                           if (!r.ok()) ++failed;
                         });
    dispatcher_.dispatch(
        "dashboard", "sql.select",
        Json::parse(
            R"({"db":"sqlite:ostrel.db","query":"SELECT COUNT(*) AS n, COUNT(DISTINCT content) AS d FROM messages"})"),
        [&](const Result<Json>& r) {
          ++answered;
          // Before the first batch: nothing; after any: one whole batch.
          const Json seen = r.ok() ? r->at(0) : Json();
          if (seen != Json::parse(R"({"n":0,"d":0})") && seen != Json::parse(R"({"n":3,"d":1})")) {
            ++failed;
          }
        });
  }
  pump_until([&] { return answered == 2 * kCalls; });
  EXPECT_EQ(answered, 2 * kCalls);
  EXPECT_EQ(failed, 0);
}

// Counts for ever in constant memory: only a time bound or an interrupt ends it.
constexpr const char* kRunaway =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) AS c FROM n";

Json sql_args(const std::string& query) { return {{"db", kDb}, {"query", query}}; }

class SqlTimeBoundTest : public SqlCommandsTest {
 protected:
  SqlTimeBoundTest() : SqlCommandsTest(Limits{.statement_time_limit_ms = 300}) {}
};

TEST_F(SqlTimeBoundTest, ARunawayQueryIsStoppedAndTheOtherWindowIsAnsweredAfter) {
  ASSERT_TRUE(call("sql.load", R"({"db":"sqlite:ostrel.db"})").ok());
  const std::string stopped =
      "the query took longer than 0.3 s and was stopped: ask for less at a time (a narrower "
      "WHERE, a LIMIT)";
  std::optional<Result<Json>> runaway;
  std::optional<Result<Json>> other;
  dispatcher_.dispatch("dashboard", "sql.select", sql_args(kRunaway),
                       [&runaway](const Result<Json>& r) { runaway.emplace(r); });
  dispatcher_.dispatch("main", "sql.select", sql_args("SELECT 1 AS one"),
                       [&other](const Result<Json>& r) { other.emplace(r); });
  pump_until([&] { return runaway && other; });
  ASSERT_TRUE(runaway && other) << "a window got no answer";
  EXPECT_EQ(runaway->ok() ? runaway->value().dump() : runaway->error(), stopped);
  EXPECT_EQ(other->ok() ? other->value().dump() : other->error(), R"([{"one":1}])");

  // Every path that runs statements; a batch goes back whole.
  Json batch = {{"db", kDb},
                {"statements", Json::array({
                                   {{"query", "INSERT INTO conversations VALUES ('b', 't', 0, 0)"}},
                                   {{"query", kRunaway}},
                               })}};
  Json columnar = sql_args(kRunaway);
  columnar["columnar"] = true;
  const std::tuple<const char*, Json, std::string> cases[] = {
      {"sql.execute", sql_args(kRunaway), stopped},
      {"sql.select", columnar, stopped},
      {"sql.batch", batch, "statement 2 of 2 failed and the batch was rolled back: " + stopped},
  };
  for (const auto& [name, args, error] : cases) {
    auto r = call("dashboard", name, args);
    EXPECT_EQ(r.ok() ? r->dump() : r.error(), error) << name;
  }
  // Each call has its own time: short ones after the stopped ones run.
  auto count = call("main", "sql.select",
                    sql_args("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "LIMIT 1000) SELECT count(*) AS c FROM n"));
  EXPECT_EQ(count.ok() ? count->dump() : count.error(), R"([{"c":1000}])");
  auto left = call("main", "sql.select", sql_args("SELECT COUNT(*) AS n FROM conversations"));
  EXPECT_EQ(left.ok() ? left->dump() : left.error(), R"([{"n":0}])");
}

class SqlExitTest : public SqlCommandsTest {
 protected:
  // Far beyond the test's wait: only the interrupt can end the runaway in time.
  SqlExitTest() : SqlCommandsTest(Limits{.statement_time_limit_ms = 180'000}) {}
};

TEST_F(SqlExitTest, StoppingInterruptsTheRunningQueryAndRefusesTheWaitingOnes) {
  ASSERT_TRUE(call("sql.load", R"({"db":"sqlite:ostrel.db"})").ok());
  const std::string file = (temp_.path() / "config" / "ostrel.db").string();
  // A runaway that writes: its write lock shows from outside that it runs.
  const std::string writer =
      "INSERT INTO conversations (id, title, created_at, updated_at) SELECT 'r' || i, 't', 0, 0 "
      "FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n)";
  std::map<int, Result<Json>> answers;
  const auto keep = [&answers](int call) {
    return [&answers, call](const Result<Json>& r) { answers.emplace(call, r); };
  };
  dispatcher_.dispatch("dashboard", "sql.execute", sql_args(writer), keep(0));

  sqlite3* probe = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &probe), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(probe, &sqlite3_close);
  bool running = false;
  pump_until([&] {
    if (sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      running = true;
    } else {
      sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return running;
  });
  ASSERT_TRUE(running) << "the runaway never took the write lock";

  // Calls from both windows waiting behind it.
  dispatcher_.dispatch("main", "sql.select", sql_args(kRunaway), keep(1));
  dispatcher_.dispatch("main", "sql.select", sql_args("SELECT 1"), keep(2));
  dispatcher_.dispatch("dashboard", "sql.batch",
                       {{"db", kDb}, {"statements", Json::array({{{"query", kRunaway}}})}},
                       keep(3));

  // What the application's exit does: stop the facility, then wait for the pool.
  auto drained = std::async(std::launch::async, [this] {
    sql_.stop();
    runner_->drain();
  });
  ASSERT_EQ(drained.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the pool still waits for the runaway query";
  pump_until([&answers] { return answers.size() == 4; });
  ASSERT_EQ(answers.size(), 4U);
  for (const auto& [call, answer] : answers) {
    ASSERT_FALSE(answer.ok()) << call << ": " << answer->dump();
    EXPECT_EQ(answer.error(),
              call == 0
                  ? "the query was stopped: the application is closing"
                  : "database sqlite:ostrel.db takes no more calls: the application is closing")
        << call;
  }
  // Nothing of the stopped write stays.
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(probe, "SELECT COUNT(*) FROM conversations", -1, &raw, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(raw, 0), 0);
  sqlite3_finalize(raw);
}

}  // namespace
}  // namespace ostrel::facilities::sql

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
