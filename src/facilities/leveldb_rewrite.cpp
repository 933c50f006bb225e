// Built without RTTI: the classes below derive from LevelDB's, whose library has no type
// information to link against.
#include "facilities/leveldb_rewrite.h"

#include <fcntl.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace ostrel::facilities {
namespace {

namespace fs = std::filesystem;
using DbPtr = std::unique_ptr<leveldb::DB>;

constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
constexpr auto kLockPoll = std::chrono::milliseconds(10);

std::string errno_text(int error) { return std::generic_category().message(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// An open-file-description lock: unlike the process-wide fcntl lock that LevelDB and the web
// engine take on LOCK, it conflicts with theirs even when they hold it in this very process.
Result<FileDescriptor> lock_store(const std::string& lock_file, int wait_for_lock_ms) {
  FileDescriptor fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail("cannot open " + lock_file + ": " + errno_text(errno));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_for_lock_ms);
  for (;;) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) return fd;
    const int error = errno;
    if (error != EAGAIN && error != EACCES && error != EINTR) {
      return fail("cannot lock " + lock_file + ": " + errno_text(error));
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("it is in use");
    std::this_thread::sleep_for(kLockPoll);
  }
}

// LevelDB takes the store's lock again when it opens it; the lock held above already keeps
// everyone else out, and LevelDB's own would conflict with it.
class HeldLockEnv final : public leveldb::EnvWrapper {
 public:
  explicit HeldLockEnv(std::string lock_file)
      : EnvWrapper(leveldb::Env::Default()), lock_file_(std::move(lock_file)) {}

  leveldb::Status LockFile(const std::string& name, leveldb::FileLock** lock) override {
    if (name != lock_file_) return target()->LockFile(name, lock);
    *lock = &held_;
    return leveldb::Status::OK();
  }
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override {
    if (lock == &held_) return leveldb::Status::OK();
    return target()->UnlockFile(lock);
  }

 private:
  class HeldLock final : public leveldb::FileLock {};
  std::string lock_file_;
  HeldLock held_;
};

// Without a logger of its own LevelDB rotates the store's LOG file at every open.
class NoInfoLog final : public leveldb::Logger {
 public:
  void Logv(const char* /*format*/, std::va_list /*args*/) override {}
};

struct OpenOptions {
  leveldb::Env* env = leveldb::Env::Default();
  leveldb::Logger* info_log = nullptr;
  bool create = false;
};

Result<DbPtr> open_store(const std::string& dir, const OpenOptions& how) {
  leveldb::Options options;  // the bytewise comparator: another one's name fails the open
  options.create_if_missing = how.create;
  options.error_if_exists = how.create;
  // Damage fails the open instead of dropping the log records it hits.
  options.paranoid_checks = true;
  // Reopening the store as the web engine does changes none of its files.
  options.reuse_logs = !how.create;
  options.env = how.env;
  options.info_log = how.info_log;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, dir, &db);
  if (!status.ok()) return fail(status.ToString());
  return DbPtr(db);
}

leveldb::ReadOptions checked_reads() {
  leveldb::ReadOptions read;
  read.verify_checksums = true;
  read.fill_cache = false;
  return read;
}

Status copy_entries(leveldb::DB& from, leveldb::DB& to) {
  std::unique_ptr<leveldb::Iterator> it(from.NewIterator(checked_reads()));
  leveldb::WriteBatch batch;
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    batch.Put(it->key(), it->value());
    if (batch.ApproximateSize() < kBatchBytes) continue;
    if (const auto s = to.Write(leveldb::WriteOptions(), &batch); !s.ok()) {
      return fail("cannot write the copy: " + s.ToString());
    }
    batch.Clear();
  }
  if (!it->status().ok()) return fail("cannot read it: " + it->status().ToString());
  leveldb::WriteOptions last;
  last.sync = true;  // the whole copy is on disk before it can be swapped in
  if (const auto s = to.Write(last, &batch); !s.ok()) {
    return fail("cannot write the copy: " + s.ToString());
  }
  return {};
}

Status same_entries(leveldb::DB& original, leveldb::DB& copy) {
  std::unique_ptr<leveldb::Iterator> a(original.NewIterator(checked_reads()));
  std::unique_ptr<leveldb::Iterator> b(copy.NewIterator(checked_reads()));
  a->SeekToFirst();
  b->SeekToFirst();
  for (; a->Valid() && b->Valid(); a->Next(), b->Next()) {
    if (a->key() != b->key() || a->value() != b->value()) break;
  }
  if (!a->status().ok()) return fail("cannot read it: " + a->status().ToString());
  if (!b->status().ok()) return fail("cannot read the copy: " + b->status().ToString());
  if (a->Valid() || b->Valid()) return fail("the copy read back differs from the store");
  return {};
}

// The web engine keeps its profile to the user alone; LevelDB creates files with 0644.
Status restrict_to_owner(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    if (ec) break;
  }
  if (ec) return fail("cannot restrict the copy to its owner: " + ec.message());
  return {};
}

Status sync_folder(const std::string& dir) {
  const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
    return fail("cannot sync " + dir + ": " + errno_text(errno));
  }
  return {};
}

// Builds the checked copy of the open store in `scratch`, synced and ready to swap in.
Status build_copy(leveldb::DB& store, const std::string& scratch, leveldb::Logger* info_log) {
  if (::mkdir(scratch.c_str(), 0700) != 0) {
    return fail("cannot create " + scratch + ": " + errno_text(errno));
  }
  {
    auto copy = open_store(scratch, {leveldb::Env::Default(), info_log, true});
    if (!copy.ok()) return fail("cannot create the copy: " + copy.error());
    if (auto s = copy_entries(store, **copy); !s) return s;
  }
  // Read back from disk, not from the memory of the handle that wrote it.
  auto copy = open_store(scratch, {leveldb::Env::Default(), info_log, false});
  if (!copy.ok()) return fail("cannot reopen the copy: " + copy.error());
  if (auto s = same_entries(store, **copy); !s) return s;
  copy.value().reset();
  if (auto s = restrict_to_owner(scratch); !s) return s;
  return sync_folder(scratch);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string leveldb_rewrite_scratch_dir(const std::string& dir) {
  return without_trailing_slashes(dir) + ".scrub";
}

Status rewrite_leveldb(const std::string& dir_path, int wait_for_lock_ms) {
  const std::string dir = without_trailing_slashes(dir_path);
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(dir) / "CURRENT", ec)) return fail(dir + " holds no LevelDB");

  const std::string lock_file = dir + "/LOCK";
  auto lock = lock_store(lock_file, wait_for_lock_ms);
  if (!lock.ok()) return lock.take_error();

  const std::string scratch = leveldb_rewrite_scratch_dir(dir);
  fs::remove_all(scratch, ec);
  if (ec) return fail("cannot remove " + scratch + ": " + ec.message());

  NoInfoLog no_info_log;
  HeldLockEnv env(lock_file);
  auto store = open_store(dir, {&env, &no_info_log, false});
  if (!store.ok()) return fail("cannot open it: " + store.error());
  Status built = build_copy(**store, scratch, &no_info_log);
  store.value().reset();  // closed; the lock still keeps everyone out until the end
  if (!built) {
    fs::remove_all(scratch, ec);
    return built;
  }

  if (::renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    fs::remove_all(scratch, ec);
    return fail("cannot swap the copy in: " + errno_text(error));
  }
  // From here the folder holds the copy; `scratch` the old files.
  const fs::path parent = fs::path(dir).parent_path();
  if (auto s = sync_folder(parent.empty() ? "." : parent.string()); !s) return s;
  fs::remove_all(scratch, ec);
  if (ec) return fail("the old files stay in " + scratch + ": " + ec.message());
  return {};
}

}  // namespace ostrel::facilities
