// Kills a child that rewrites conversations (one batch each) at random moments, and checks
// after every kill that the database opens sound and every conversation holds exactly one
// whole generation of messages.

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "facilities/sql/facility.h"
#include "sql_crash_plan.h"

namespace ostrel::facilities::sql {
namespace {

namespace plan = sql_crash;

constexpr int kRounds = 60;
constexpr int kLongestRunMs = 60;

// The child, started and waited for; killed with SIGKILL on request.
class Child {
 public:
  explicit Child(const std::string& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::string program = OSTREL_SQL_CRASH_CHILD;
    std::string argument = folder;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the child has said "ready"; false when it ended first.
  bool wait_ready() {
    std::string seen;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    // A safety net against a hung child, not a measurement.
    while (seen.find("ready\n") == std::string::npos && poll(&p, 1, 60000) > 0 &&
           read(out_, &c, 1) == 1) {
      seen += c;
    }
    return seen.find("ready\n") != std::string::npos;
  }

  // Kills the child; answers how it ended ("killed" when the kill ended it).
  std::string kill_and_wait() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended with wait status " + std::to_string(status);
  }

  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Generation of each conversation, or a failure describing what is wrong.
Result<std::vector<std::int64_t>> check_database(const std::filesystem::path& folder) {
  SqlFacility sql(folder);
  if (auto s = sql.add_migrations(kMainDatabase, builtin_migrations()); !s) return fail(s.error());
  if (auto loaded = sql.load(kMainDatabase); !loaded) return loaded.take_error();
  auto integrity = sql.select(kMainDatabase, "PRAGMA integrity_check", Json::array());
  if (!integrity) return integrity.take_error();
  if (*integrity != Json::parse(R"([{"integrity_check":"ok"}])")) {
    return fail("integrity_check: " + integrity->dump());
  }
  auto keys = sql.select(kMainDatabase, "PRAGMA foreign_key_check", Json::array());
  if (!keys) return keys.take_error();
  if (!keys->empty()) return fail("foreign_key_check: " + keys->dump());

  std::vector<std::int64_t> generations;
  for (int c = 0; c < plan::kConversations; ++c) {
    const std::string id = plan::conversation_id(c);
    auto conversation = sql.select(kMainDatabase, "SELECT title FROM conversations WHERE id = ?",
                                   Json::array({id}));
    if (!conversation) return conversation.take_error();
    if (conversation->size() != 1) return fail(id + " is missing");
    const std::string title = (*conversation)[0]["title"];
    const std::int64_t g = std::stoll(title.substr(4));
    auto messages = sql.select(
        kMainDatabase,
        "SELECT id, content, timestamp FROM messages WHERE conversation_id = ? ORDER BY timestamp",
        Json::array({id}));
    if (!messages) return messages.take_error();
    const int expected = plan::message_count(g, c);
    if (messages->size() != static_cast<std::size_t>(expected)) {
      return fail(id + " at " + title + " holds " + std::to_string(messages->size()) +
                  " messages instead of " + std::to_string(expected));
    }
    for (int i = 0; i < expected; ++i) {
      const Json& m = (*messages)[static_cast<std::size_t>(i)];
      if (m["id"] != plan::message_id(c, g, i) || m["content"] != plan::message_content(g, i) ||
          m["timestamp"] != g * 1000 + i) {
        return fail(id + " at " + title +
                    " holds a message of another generation: " + m["id"].get<std::string>());
      }
    }
    generations.push_back(g);
  }
  return generations;
}

TEST(SqlCrash, KilledRewritesLeaveWholeGenerations) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::filesystem::path folder = temp.path().toStdString() + "/config";

  {
    // Generation 0, written before any child runs.
    SqlFacility sql(folder);
    ASSERT_TRUE(sql.add_migrations(kMainDatabase, builtin_migrations()).ok());
    ASSERT_TRUE(sql.load(kMainDatabase).ok());
    std::vector<Query> seed;
    for (int c = 0; c < plan::kConversations; ++c) {
      const std::string id = plan::conversation_id(c);
      seed.push_back(
          {"INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
           "(?, ?, 0, 0)",
           Json::array({id, plan::title(0)})});
      for (int i = 0; i < plan::message_count(0, c); ++i) {
        seed.push_back(
            {"INSERT INTO messages (id, conversation_id, role, content, timestamp) "
             "VALUES (?, ?, 'user', ?, ?)",
             Json::array({plan::message_id(c, 0, i), id, plan::message_content(0, i), i})});
      }
    }
    auto seeded = sql.batch(kMainDatabase, seed);
    ASSERT_TRUE(seeded.ok()) << seeded.error();
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> run_ms(0, kLongestRunMs);
  std::int64_t highest = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child(folder.string());
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << "the child ended before it was ready";
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms(random)));
    ASSERT_EQ(child.kill_and_wait(), "killed");

    auto generations = check_database(folder);
    ASSERT_TRUE(generations.ok()) << generations.error();
    for (std::int64_t g : *generations) highest = std::max(highest, g);
  }
  // The children did rewrite (otherwise the rounds proved nothing).
  EXPECT_GT(highest, 0);
}

}  // namespace
}  // namespace ostrel::facilities::sql
