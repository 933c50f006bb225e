#pragma once
// Secrets (API keys and the like) in the system keyring through QtKeychain (the Secret Service
// on Linux), under the service name "app.ostrel.desktop". An index entry in the keyring lists
// the key names stored, so that a window can load every secret at start without knowing them.
//
// Without a usable keyring (no D-Bus session, no keyring daemon, locked or refused) the values
// live in memory for this run only. That choice is made once, on first use, and logged once,
// without any value. The insecure plaintext fallback of QtKeychain stays off.
//
// Thread rule: every member is called on the event-loop thread, where the keyring jobs run and
// finish; callbacks run there too. Operations run one at a time, in call order, so the index is
// never rewritten by two at once. Nothing here logs a value.

#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "bus/command.h"
#include "lib/result.h"

namespace QKeychain {
class Job;
}

namespace ostrel::facilities {

enum class SecretBackend { keyring, memory };
const char* secret_backend_name(SecretBackend backend);

struct SecretSnapshot {
  SecretBackend backend = SecretBackend::memory;
  std::map<std::string, std::string> values;
};

struct SecretStoreOptions {
  std::string service = "app.ostrel.desktop";
  // A keyring call that does not answer by then (say, an unlock prompt nobody answers) fails;
  // on the first use that means the memory store.
  int keyring_timeout_ms = 25000;
  // Where the one line about the memory store goes; standard error by default.
  std::function<void(const std::string&)> log;
};

inline constexpr std::size_t kMaxSecretKeyBytes = 256;
inline constexpr std::size_t kMaxSecretValueBytes = std::size_t{64} * 1024;

// Why a key cannot name a secret, or nothing. Keys look like "<providerId>/<NAME>".
std::optional<std::string> secret_key_problem(const std::string& key);

class SecretStore final : public QObject {
 public:
  using SnapshotDone = std::function<void(Result<SecretSnapshot>)>;
  using StatusDone = std::function<void(Status)>;
  using BackendDone = std::function<void(SecretBackend)>;

  explicit SecretStore(SecretStoreOptions options = {}, QObject* parent = nullptr);
  ~SecretStore() override;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  void get_all(SnapshotDone done);
  void set(std::string key, std::string value, StatusDone done);
  void remove(std::string key, StatusDone done);
  void backend(BackendDone done);

 private:
  struct Answer;
  using AnswerDone = std::function<void(Answer)>;
  using Next = std::function<void()>;

  // Runs `op` after the operations before it; `op` calls the Next it gets once when done.
  void enqueue(std::function<void(Next)> op);
  void run_next();
  // Decides the backend on first use, then calls `then`.
  void decide(std::function<void()> then);
  void use_memory(const std::string& reason);

  void keyring_read(const std::string& key, AnswerDone done);
  void keyring_write(const std::string& key, const std::string& value, AnswerDone done);
  void keyring_delete(const std::string& key, AnswerDone done);
  void watch(QKeychain::Job* job, AnswerDone done);
  void write_index(AnswerDone done);

  void read_values(std::vector<std::string> keys, SecretSnapshot snapshot, bool index_stale,
                   SnapshotDone done, Next next);

  SecretStoreOptions options_;
  std::optional<SecretBackend> backend_;
  std::set<std::string> index_;                // keyring: the keys stored
  std::map<std::string, std::string> memory_;  // memory: the values
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
};

// secrets.get_all, secrets.set, secrets.delete, secrets.status. `store` outlives the table.
void register_secrets_commands(bus::CommandTable& table, SecretStore& store);

}  // namespace ostrel::facilities
