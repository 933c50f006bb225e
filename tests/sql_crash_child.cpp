// Rewrites the crash test's conversations forever, one batch per conversation, until killed.
// Usage: sql_crash_child <configuration folder>

#include <cstdio>
#include <exception>

#include "facilities/sql/facility.h"
#include "sql_crash_plan.h"

using ostrel::Json;
using namespace ostrel::facilities::sql;
namespace plan = ostrel::sql_crash;

namespace {

int rewrite_forever(const char* folder) {
  SqlFacility sql(folder);
  if (auto s = sql.add_migrations(kMainDatabase, builtin_migrations()); !s) return 2;
  if (auto loaded = sql.load(kMainDatabase); !loaded) {
    std::fprintf(stderr, "sql_crash_child: %s\n", loaded.error().c_str());
    return 3;
  }
  auto latest = sql.select(kMainDatabase,
                           "SELECT MAX(CAST(substr(title, 5) AS INTEGER)) AS g FROM conversations",
                           Json::array());
  if (!latest || latest->empty() || !(*latest)[0]["g"].is_number_integer()) {
    std::fprintf(stderr, "sql_crash_child: the conversations are not there\n");
    return 3;
  }
  std::int64_t generation = (*latest)[0]["g"].get<std::int64_t>() + 1;
  std::printf("ready\n");
  std::fflush(stdout);

  for (;; ++generation) {
    for (int c = 0; c < plan::kConversations; ++c) {
      const std::string id = plan::conversation_id(c);
      std::vector<Query> rewrite = {
          {"UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?",
           Json::array({plan::title(generation), generation * 1000, id})},
          {"DELETE FROM messages WHERE conversation_id = ?", Json::array({id})},
      };
      for (int i = 0; i < plan::message_count(generation, c); ++i) {
        rewrite.push_back(
            {"INSERT INTO messages (id, conversation_id, role, content, timestamp, "
             "attached_files) VALUES (?, ?, ?, ?, ?, ?)",
             Json::array({plan::message_id(c, generation, i), id, i % 2 == 0 ? "user" : "assistant",
                          plan::message_content(generation, i), generation * 1000 + i, nullptr})});
      }
      if (auto done = sql.batch(kMainDatabase, rewrite); !done) {
        std::fprintf(stderr, "sql_crash_child: %s\n", done.error().c_str());
        return 4;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sql_crash_child <folder>\n");
    return 2;
  }
  // Ends with an exit status the parent reports, not with an abort.
  try {
    return rewrite_forever(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sql_crash_child: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "sql_crash_child: unknown exception\n");
  }
  return 5;
}
