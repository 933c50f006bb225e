#include "facilities/secrets.h"

#include <qt6keychain/keychain.h>

#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bus/args.h"

namespace ostrel::facilities {
namespace {

// The keyring entry that lists the stored keys; without a "/" it can never be a secret's key.
constexpr const char* kIndexKey = "index";

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::set<std::string> parse_index(const std::string& text) {
  std::set<std::string> keys;
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_array()) return keys;
  for (const Json& key : json) {
    if (key.is_string() && !secret_key_problem(key.get<std::string>())) {
      keys.insert(key.get<std::string>());
    }
  }
  return keys;
}

}  // namespace

const char* secret_backend_name(SecretBackend backend) {
  return backend == SecretBackend::keyring ? "keyring" : "memory";
}

std::optional<std::string> secret_key_problem(const std::string& key) {
  if (key.empty()) return "Invalid secret key: it is empty";
  if (key.size() > kMaxSecretKeyBytes) {
    return "Invalid secret key: longer than " + std::to_string(kMaxSecretKeyBytes) + " bytes";
  }
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "Invalid secret key: it contains a control character";
  }
  const auto slash = key.rfind('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == key.size()) {
    return "Invalid secret key: expected <providerId>/<NAME>";
  }
  return std::nullopt;
}

struct SecretStore::Answer {
  QKeychain::Error error = QKeychain::NoError;
  std::string message;  // why it failed; never holds a value
  std::string text;     // what a read found

  [[nodiscard]] bool ok() const { return error == QKeychain::NoError; }
  [[nodiscard]] bool not_found() const { return error == QKeychain::EntryNotFound; }
};

SecretStore::SecretStore(SecretStoreOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  if (!options_.log) options_.log = log_to_stderr;
}

// Waiting callbacks are dropped: their connections end with this object.
SecretStore::~SecretStore() = default;

void SecretStore::enqueue(std::function<void(Next)> op) {
  queue_.emplace_back([this, op = std::move(op)] {
    op([this] {
      busy_ = false;
      run_next();
    });
  });
  run_next();
}

void SecretStore::run_next() {
  if (busy_ || queue_.empty()) return;
  busy_ = true;
  auto op = std::move(queue_.front());
  queue_.pop_front();
  op();
}

void SecretStore::use_memory(const std::string& reason) {
  backend_ = SecretBackend::memory;
  options_.log("Secrets: no usable system keyring (" + reason +
               "); secrets are kept in memory for this run only");
}

void SecretStore::decide(std::function<void()> then) {
  if (backend_) return then();
  // A read only: a write here would make the keyring daemon ask to create or unlock a keyring
  // at every start, before the user has stored anything.
  keyring_read(kIndexKey, [this, then = std::move(then)](const Answer& read) {
    if (read.ok() || read.not_found()) {
      index_ = read.ok() ? parse_index(read.text) : std::set<std::string>{};
      backend_ = SecretBackend::keyring;
    } else {
      use_memory(read.message);
    }
    then();
  });
}

void SecretStore::watch(QKeychain::Job* job, AnswerDone done) {
  auto settled = std::make_shared<bool>(false);
  auto finish = std::make_shared<AnswerDone>(std::move(done));
  QPointer<QTimer> timer = new QTimer(this);
  timer->setSingleShot(true);
  const int timeout_ms = options_.keyring_timeout_ms;
  connect(timer, &QTimer::timeout, this, [settled, finish, timer, timeout_ms] {
    timer->deleteLater();
    if (*settled) return;
    *settled = true;
    (*finish)(Answer{QKeychain::OtherError,
                     "the keyring did not answer within " + std::to_string(timeout_ms) + " ms",
                     {}});
  });
  connect(job, &QKeychain::Job::finished, this, [settled, finish, timer](QKeychain::Job* j) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
    if (*settled) return;
    *settled = true;
    Answer answer{j->error(), j->errorString().toStdString(), {}};
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j); read && answer.ok()) {
      answer.text = read->textData().toStdString();
    }
    (*finish)(std::move(answer));
  });
  timer->start(options_.keyring_timeout_ms);
  job->start();
}

// Jobs have no parent and delete themselves once finished (auto-delete): the keyring library
// may still call back into a job after its owner is gone.
void SecretStore::keyring_read(const std::string& key, AnswerDone done) {
  auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(options_.service));
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  job->setKey(QString::fromStdString(key));
  watch(job, std::move(done));
}

void SecretStore::keyring_write(const std::string& key, const std::string& value, AnswerDone done) {
  auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(options_.service));
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  job->setKey(QString::fromStdString(key));
  job->setTextData(QString::fromStdString(value));
  watch(job, std::move(done));
}

void SecretStore::keyring_delete(const std::string& key, AnswerDone done) {
  auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(options_.service));
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  job->setKey(QString::fromStdString(key));
  watch(job, std::move(done));
}

void SecretStore::write_index(AnswerDone done) {
  Json keys = Json::array();
  for (const auto& key : index_) keys.push_back(key);
  keyring_write(kIndexKey, keys.dump(), std::move(done));
}

void SecretStore::get_all(SnapshotDone done) {
  enqueue([this, done = std::move(done)](Next next) {
    decide([this, done, next = std::move(next)] {
      SecretSnapshot snapshot;
      snapshot.backend = *backend_;
      if (*backend_ == SecretBackend::memory) {
        snapshot.values = memory_;
        done(std::move(snapshot));
        return next();
      }
      read_values({index_.begin(), index_.end()}, std::move(snapshot), false, done, next);
    });
  });
}

void SecretStore::read_values(std::vector<std::string> keys, SecretSnapshot snapshot,
                              bool index_stale, SnapshotDone done, Next next) {
  if (keys.empty()) {
    if (!index_stale) {
      done(std::move(snapshot));
      return next();
    }
    // Entries deleted behind our back leave the index; a failure here changes nothing read.
    auto result = std::make_shared<SecretSnapshot>(std::move(snapshot));
    write_index([result, done = std::move(done), next = std::move(next)](const Answer&) {
      done(std::move(*result));
      next();
    });
    return;
  }
  std::string key = std::move(keys.back());
  keys.pop_back();
  keyring_read(key, [this, key, keys = std::move(keys), snapshot = std::move(snapshot), index_stale,
                     done = std::move(done), next = std::move(next)](Answer read) mutable {
    if (read.not_found()) {
      index_.erase(key);
      index_stale = true;
    } else if (!read.ok()) {
      done(fail("Failed to read secrets from the keyring: " + read.message));
      return next();
    } else {
      snapshot.values[key] = std::move(read.text);
    }
    read_values(std::move(keys), std::move(snapshot), index_stale, done, next);
  });
}

void SecretStore::set(std::string key, std::string value, StatusDone done) {
  if (auto problem = secret_key_problem(key)) return done(fail(*problem));
  if (value.size() > kMaxSecretValueBytes) {
    return done(
        fail("Secret value too long: at most " + std::to_string(kMaxSecretValueBytes) + " bytes"));
  }
  if (value.find('\0') != std::string::npos) {
    return done(fail("Secret value must not contain a NUL character"));
  }
  enqueue(
      [this, key = std::move(key), value = std::move(value), done = std::move(done)](Next next) {
        decide([this, key, value, done, next = std::move(next)] {
          if (*backend_ == SecretBackend::memory) {
            memory_[key] = value;
            done({});
            return next();
          }
          keyring_write(key, value, [this, key, done, next](const Answer& written) {
            if (!written.ok()) {
              done(fail("Failed to store secret in the keyring: " + written.message));
              return next();
            }
            if (index_.contains(key)) {
              done({});
              return next();
            }
            index_.insert(key);
            write_index([this, key, done, next](const Answer& listed) {
              if (listed.ok()) {
                done({});
              } else {
                index_.erase(key);
                done(fail("Failed to store secret in the keyring: " + listed.message));
              }
              next();
            });
          });
        });
      });
}

void SecretStore::remove(std::string key, StatusDone done) {
  if (auto problem = secret_key_problem(key)) return done(fail(*problem));
  enqueue([this, key = std::move(key), done = std::move(done)](Next next) {
    decide([this, key, done, next = std::move(next)] {
      if (*backend_ == SecretBackend::memory) {
        memory_.erase(key);
        done({});
        return next();
      }
      keyring_delete(key, [this, key, done, next](const Answer& deleted) {
        if (!deleted.ok() && !deleted.not_found()) {
          done(fail("Failed to delete secret from the keyring: " + deleted.message));
          return next();
        }
        if (index_.erase(key) == 0) {
          done({});
          return next();
        }
        // The secret is gone; an index left stale is pruned at the next read.
        write_index([done, next](const Answer&) {
          done({});
          next();
        });
      });
    });
  });
}

void SecretStore::backend(BackendDone done) {
  enqueue([this, done = std::move(done)](Next next) {
    decide([this, done, next = std::move(next)] {
      done(*backend_);
      next();
    });
  });
}

void register_secrets_commands(bus::CommandTable& table, SecretStore& store) {
  using bus::Args;
  using bus::CallContext;
  const auto app = bus::kAppWindows;
  const auto status_reply = [](bus::Completion done) {
    return [done = std::move(done)](const Status& status) { done(bus::null_or_error(status)); };
  };

  table.add_deferred("secrets.get_all", app,
                     [&store](const CallContext&, const Json&, bus::Completion done) {
                       store.get_all([done = std::move(done)](Result<SecretSnapshot> snapshot) {
                         if (!snapshot.ok()) return done(snapshot.take_error());
                         Json values = Json::object();
                         for (const auto& [key, value] : snapshot->values) values[key] = value;
                         done(Json{{"backend", secret_backend_name(snapshot->backend)},
                                   {"values", std::move(values)}});
                       });
                     });
  table.add_deferred(
      "secrets.set", app,
      [&store, status_reply](const CallContext& c, const Json& json, bus::Completion done) {
        Args args(c.command, json);
        auto key = args.required<std::string>("key");
        auto value = args.required<std::string>("value");
        if (!args.ok()) return done(args.error());
        store.set(std::move(key), std::move(value), status_reply(std::move(done)));
      });
  table.add_deferred(
      "secrets.delete", app,
      [&store, status_reply](const CallContext& c, const Json& json, bus::Completion done) {
        Args args(c.command, json);
        auto key = args.required<std::string>("key");
        if (!args.ok()) return done(args.error());
        store.remove(std::move(key), status_reply(std::move(done)));
      });
  table.add_deferred("secrets.status", app,
                     [&store](const CallContext&, const Json&, bus::Completion done) {
                       store.backend([done = std::move(done)](SecretBackend backend) {
                         done(Json{{"backend", secret_backend_name(backend)}});
                       });
                     });
}

}  // namespace ostrel::facilities
