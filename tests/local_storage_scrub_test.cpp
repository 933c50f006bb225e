// The local storage scrub on real LevelDB folders written the way the web engine writes its
// localStorage (reused logs, a 64 KiB write buffer, "_<origin>\0\1<key>" keys, Latin-1 values):
// removed values leave every file, live ones stay readable, and anything doubtful leaves the
// files byte for byte as they were.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <leveldb/c.h>
#include <leveldb/db.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/command.h"
#include "facilities/leveldb_rewrite.h"
#include "facilities/local_storage_scrub.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using facilities::LocalStorageScrub;
using facilities::rewrite_leveldb;
using Entries = std::map<std::string, std::string>;

// Builds LevelDB stores in temporary folders through sessions that open, write and close, then
// runs the rewrite or the request wrapper on them and compares raw file bytes and live entries
// before and after. Two parameterised suites share that path: one prepares stores whose old bytes
// still hold kSecret and expects them gone, the other prepares folders the rewrite has to refuse.
// A last fixture drives the same rewrite through the command table and a request kept on disk.
// Order matters throughout, because opening a store changes its files: snapshots are taken after
// the last open, and file checks come before the next one.
constexpr const char* kSecret = "sk-legacy-7f3a9c41d2e8b605";

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "ostrel-scrub-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    // EXPECT rather than ASSERT: a fatal assertion returns from its function, which does not
    // compile in a constructor. After a failure path_ stays empty.
    EXPECT_NE(made, nullptr);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string item(const std::string& name) { return std::string("_ostrel://app\0\1", 15) + name; }
std::string latin1(const std::string& text) { return "\1" + text; }

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every file under `root` by relative path, with its bytes. LOCK files are empty and not read:
// closing any descriptor of a file drops this process's fcntl locks on it.
Entries snapshot(const fs::path& root) {
  Entries files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const bool lock = entry.path().filename() == "LOCK";
    // Relative names as keys let two snapshots be compared as maps, so an added, missing or
    // changed file makes them unequal. Empty folders do not show.
    files[fs::relative(entry.path(), root).string()] = lock ? "" : file_bytes(entry.path());
  }
  return files;
}

// Searches raw bytes, not entries, so it also finds values LevelDB no longer returns. Returning
// names instead of a bool makes a failed comparison print the files concerned.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle) {
  std::vector<std::string> hits;
  for (const auto& [name, bytes] : snapshot(root)) {
    if (bytes.find(needle) != std::string::npos) hits.push_back(name);
  }
  return hits;
}

std::unique_ptr<leveldb::DB> open_as_web_engine(const fs::path& dir) {
  leveldb::Options options;
  options.create_if_missing = true;
  // With log reuse an open goes on appending to the last log instead of replacing it, which is how
  // overwritten values stay on disk across sessions.
  options.reuse_logs = true;
  options.write_buffer_size = std::size_t{64} * 1024;
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, dir.string(), &db);
  EXPECT_TRUE(status.ok()) << status.ToString();
  // A failed open leaves db null, so the caller gets an empty pointer and has to test it.
  return std::unique_ptr<leveldb::DB>(db);
}

bool has_tables(leveldb::DB& db) {
  std::string tables;
  // The property prints a heading per level even when there are no tables; a bracket appears just
  // with a table's key range, as in 5:1234['a' .. 'b'].
  return db.GetProperty("leveldb.sstables", &tables) && tables.find('[') != std::string::npos;
}

// One session of the web engine: opens the store, writes (a value of nullptr deletes), closes.
// With `until_flushed`, the session lasts until a full memtable reached a table, as in a long run
// (a closing store drops a flush still to come and replays its log at the next open).
void session(const fs::path& dir, const std::vector<std::pair<std::string, const char*>>& writes,
             bool until_flushed = false) {
  auto db = open_as_web_engine(dir);
  // A fatal assertion leaves this function alone; the test that called it carries on.
  ASSERT_TRUE(db);
  for (const auto& [key, value] : writes) {
    // The key is a std::string and keeps its zero byte, but the value is a C string measured up to
    // its first zero byte, so values written here must not contain one.
    const leveldb::Status status = value == nullptr ? db->Delete({}, key) : db->Put({}, key, value);
    ASSERT_TRUE(status.ok()) << status.ToString();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The flush runs on LevelDB's background thread after Put has returned, hence the polling. The
  // deadline ends the loop without a verdict; the assertion after it decides.
  while (until_flushed && !has_tables(*db) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (until_flushed) {
    ASSERT_TRUE(has_tables(*db));
  }
}

Entries read_entries(const fs::path& dir) {
  Entries entries;
  auto db = open_as_web_engine(dir);
  if (!db) return entries;
  // Declared after db so that it is destroyed first: LevelDB iterators have to be gone before
  // their database is closed.
  std::unique_ptr<leveldb::Iterator> it(db->NewIterator({}));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    entries[it->key().ToString()] = it->value().ToString();
  }
  // A read error also ends the loop by making the iterator invalid. Without this check a damaged
  // store would look like a shorter one.
  EXPECT_TRUE(it->status().ok()) << it->status().ToString();
  return entries;
}

// Looks at the folder itself without descending; the extension includes its dot. The order of the
// names is unspecified.
std::vector<std::string> files_of_kind(const fs::path& dir, const std::string& extension) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == extension) names.push_back(entry.path().filename().string());
  }
  return names;
}

// The origin's records every store starts with, and a setting that must survive.
void seed(const fs::path& dir) {
  // None of the five bytes is zero, so c_str() hands the whole value to session.
  const std::string meta = std::string("\x08\x80\x01\x10\x2a", 5);
  session(dir, {{"VERSION", "1"},
                {"META:ostrel://app", meta.c_str()},
                {item("customizable"), "\1{\"alwaysOnTop\":{\"isEnabled\":false}}"},
                {item("selected_system_prompt_id"), "\1prompt-7"}});
}

// Both values go under the same item key, so writing kWithout after kWithSecret makes the secret
// old data while the rest of the setting stays live.
const std::string kWithSecret = latin1(std::string(R"({"groq":{"variables":{"API_KEY":")") +
                                       kSecret + R"(","MODEL":"llama"}}})");
const std::string kWithout = latin1(R"({"groq":{"variables":{"MODEL":"llama"}}})");

struct Store {
  const char* name;
  // Writes the store; the secret is no longer live in it.
  std::function<void(const fs::path&)> make;
};

class ScrubStore : public ::testing::TestWithParam<Store> {};

TEST_P(ScrubStore, RemovedValuesLeaveEveryFileAndLiveOnesStay) {
  TempDir home;
  const fs::path parent = home.path() / "Local Storage";
  const fs::path dir = parent / "leveldb";
  fs::create_directories(dir);
  GetParam().make(dir);
  const Entries live = read_entries(dir);
  // Without old bytes to remove, the search after the rewrite would pass having proved nothing.
  // Searching from `parent` also covers a scratch folder beside the store.
  ASSERT_FALSE(files_holding(parent, kSecret).empty()) << "the fixture keeps no old bytes";
  for (const auto& [key, value] : live) ASSERT_EQ(value.find(kSecret), std::string::npos) << key;

  const Status rewritten = rewrite_leveldb(dir.string());
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();

  EXPECT_EQ(files_holding(parent, kSecret), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(facilities::leveldb_rewrite_scratch_dir(dir.string())));
  // Permissions are checked before the store is opened again, since an open creates files of
  // LevelDB's own with its default permissions.
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
  }
  EXPECT_EQ(read_entries(dir), live);
  // The web engine carries on with it.
  session(dir, {{item("after"), "\1later"}});
  Entries expected = live;
  expected[item("after")] = "\1later";
  EXPECT_EQ(read_entries(dir), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ScrubStore,
    ::testing::Values(
        Store{"OverwrittenInTheLog",
              [](const fs::path& dir) {
                seed(dir);
                session(dir, {{item("configured_provider_variables"), kWithSecret.c_str()}});
                // This put is appended behind the earlier one in the reused log: reads return the
                // new value while the old bytes remain in front of it.
                session(dir, {{item("configured_provider_variables"), kWithout.c_str()}});
              }},
        Store{"DeletedItem",
              [](const fs::path& dir) {
                seed(dir);
                const std::string legacy = latin1(kSecret);
                session(dir, {{item("legacy_api_key"), legacy.c_str()}});
                // A delete appends a marker and leaves the earlier put in the log.
                session(dir, {{item("legacy_api_key"), nullptr}});
              }},
        // A memtable flushed while the store was open lands on the deepest level when nothing
        // overlaps it, value and overwrite together, where a full compaction never looks.
        Store{"DeepestTableNothingOverlaps",
              [](const fs::path& dir) {
                seed(dir);
                const std::string large = latin1(std::string(100'000, 'x'));
                // LevelDB checks the memtable's size before each write. The 100,000 byte value
                // goes in whole and passes the 65,536 byte limit; the small put after it finds the
                // memtable full and switches it, which starts the flush. Both versions of the
                // setting are in that memtable, and a flush writes both to the table.
                session(dir,
                        {{item("configured_provider_variables"), kWithSecret.c_str()},
                         {item("configured_provider_variables"), kWithout.c_str()},
                         {item("large"), large.c_str()},
                         {item("zz"), "\1switches the memtable"}},
                        true);
                // The secret could still sit in a log alone, which would be the easier case, so
                // the tables are searched by themselves.
                bool in_table = false;
                for (const auto& name : files_of_kind(dir, ".ldb")) {
                  in_table |= file_bytes(dir / name).find(kSecret) != std::string::npos;
                }
                ASSERT_TRUE(in_table) << "the secret did not reach a table";
                {
                  // The inner scope closes the store before its files are searched and before the
                  // test opens it again; a second open would fail on the lock.
                  auto db = open_as_web_engine(dir);
                  db->CompactRange(nullptr, nullptr);
                }
                ASSERT_FALSE(files_holding(dir, kSecret).empty())
                    << "a full compaction was enough here: the case is not the hard one";
              }},
        Store{"LeftoverOfAnInterruptedRewrite",
              [](const fs::path& dir) {
                seed(dir);
                const fs::path scratch = facilities::leveldb_rewrite_scratch_dir(dir.string());
                fs::create_directories(scratch);
                // The store itself never contained the secret here, so this file is its sole copy
                // and the test passes just if the old scratch folder is cleared.
                std::ofstream(scratch / "000005.ldb") << kWithSecret;
              }}),
    [](const ::testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

// A process-wide fcntl lock on LOCK, as the web engine's LevelDB holds it in this very process.
class FcntlLock {
 public:
  // Opens without O_CREAT, so a session must have created LOCK already. A write lock needs a
  // descriptor open for writing.
  explicit FcntlLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR)) {
    // Zeroed start and length with SEEK_SET cover the whole file. Such locks belong to the
    // process: another plain fcntl attempt from this same process would be granted, not refused.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(fd_, F_SETLK, &lock), 0);
  }
  ~FcntlLock() { release(); }
  FcntlLock(const FcntlLock&) = delete;
  FcntlLock& operator=(const FcntlLock&) = delete;
  // Closing the descriptor drops the lock. Setting fd_ to -1 makes a second call harmless, so the
  // destructor cannot close a number that has since been given to another file.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The shared_ptr<void> keeps the deleter of the original pointer, so letting go of it still closes
// the database and frees its lock.
std::shared_ptr<void> hold_with_leveldb(const fs::path& dir) { return open_as_web_engine(dir); }

int compare_backwards(void* /*state*/, const char* a, size_t a_size, const char* b, size_t b_size) {
  // Negating the comparison reverses the order and leaves equal keys at 0.
  return -std::string_view(a, a_size).compare(std::string_view(b, b_size));
}
// LevelDB records this name in the store and refuses to open it under a comparator of another
// name; the expected refusal comes from the name, not from the key order.
const char* backwards_name(void* /*state*/) { return "ostrel.test.Backwards"; }

void make_with_other_comparator(const fs::path& dir) {
  leveldb_comparator_t* comparator = leveldb_comparator_create(
      nullptr, [](void*) {}, compare_backwards, backwards_name);
  leveldb_options_t* options = leveldb_options_create();
  leveldb_options_set_create_if_missing(options, 1);
  leveldb_options_set_comparator(options, comparator);
  char* error = nullptr;
  leveldb_t* db = leveldb_open(options, dir.c_str(), &error);
  ASSERT_EQ(error, nullptr) << error;
  leveldb_writeoptions_t* write = leveldb_writeoptions_create();
  leveldb_put(db, write, "VERSION", 7, "1", 1, &error);
  // The secret is a key in this store, which gives the test's search of the error text something
  // to find if keys were quoted there.
  leveldb_put(db, write, kSecret, std::strlen(kSecret), "x", 1, &error);
  leveldb_writeoptions_destroy(write);
  // The database uses the comparator until it is closed, so the comparator is destroyed last.
  leveldb_close(db);
  leveldb_options_destroy(options);
  leveldb_comparator_destroy(comparator);
}

void flip_byte(const fs::path& file, std::size_t offset) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  io.seekg(static_cast<std::streamoff>(offset));
  char byte = 0;
  io.get(byte);
  // Reading moved the file position one byte on, and a file stream needs a seek between a read and
  // a write. XOR with a nonzero mask changes any byte: 0x01 becomes 0x54.
  io.seekp(static_cast<std::streamoff>(offset));
  io.put(static_cast<char>(byte ^ 0x55));
}

struct Refusal {
  const char* name;
  // Prepares the folder; what it returns stays alive during the rewrite.
  std::function<std::shared_ptr<void>(const fs::path& dir)> prepare;
  const char* reason;
};

class RefuseStore : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefuseStore, LeavesTheFilesAsTheyWere) {
  TempDir home;
  const fs::path parent = home.path() / "Local Storage";
  const fs::path dir = parent / "leveldb";
  // Creates the parent alone, so that snapshot has a folder to walk even when the case leaves the
  // store's folder missing.
  fs::create_directories(parent);
  // Must stay in scope until the end: for the two lock cases this object is the lock. It is also
  // taken before the snapshot, since preparing the folder writes to it.
  const auto held = GetParam().prepare(dir);
  const Entries before = snapshot(parent);

  const Status rewritten = rewrite_leveldb(dir.string());
  ASSERT_FALSE(rewritten.ok());
  EXPECT_NE(rewritten.error().find(GetParam().reason), std::string::npos) << rewritten.error();
  EXPECT_EQ(rewritten.error().find(kSecret), std::string::npos);
  EXPECT_EQ(snapshot(parent), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefuseStore,
    ::testing::Values(
        Refusal{"NoFolder", [](const fs::path&) { return std::shared_ptr<void>(); },
                "holds no LevelDB"},
        Refusal{"NotALevelDb",
                [](const fs::path& dir) {
                  fs::create_directories(dir);
                  // A log by itself, without the CURRENT file a LevelDB store has. The file must
                  // still be there afterwards, even though it holds the secret.
                  std::ofstream(dir / "000003.log") << kWithSecret;
                  return std::shared_ptr<void>();
                },
                "holds no LevelDB"},
        Refusal{"LockedAsTheWebEngineLocksIt",
                [](const fs::path& dir) -> std::shared_ptr<void> {
                  session(dir, {{item("configured_provider_variables"), kWithout.c_str()}});
                  // Locked after the session has ended: LevelDB closing its own descriptor of LOCK
                  // in this process would drop the lock.
                  return std::make_shared<FcntlLock>(dir / "LOCK");
                },
                "it is in use"},
        Refusal{"OpenInLevelDbHere",
                [](const fs::path& dir) {
                  session(dir, {{item("configured_provider_variables"), kWithout.c_str()}});
                  return hold_with_leveldb(dir);
                },
                "it is in use"},
        Refusal{"OtherComparator",
                [](const fs::path& dir) {
                  make_with_other_comparator(dir);
                  return std::shared_ptr<void>();
                },
                "does not match existing comparator"},
        Refusal{"DamagedLogRecord",
                [](const fs::path& dir) {
                  seed(dir);
                  session(dir, {{item("configured_provider_variables"), kWithout.c_str()}});
                  const auto logs = files_of_kind(dir, ".log");
                  EXPECT_EQ(logs.size(), 1U);
                  // Byte 24 is past the 7-byte record header and the 12-byte batch header, inside
                  // the first record's data. The record keeps its length but no longer matches its
                  // checksum.
                  flip_byte(dir / logs.at(0), 24);
                  return std::shared_ptr<void>();
                },
                "Corruption"},
        Refusal{"DamagedTableBlock",
                [](const fs::path& dir) {
                  seed(dir);
                  const std::string large = latin1(std::string(100'000, 'x'));
                  // The second item makes LevelDB switch the memtable that the large value filled;
                  // without the flush there would be no table to damage.
                  session(dir, {{item("large"), large.c_str()}, {item("zz"), "\1flush"}}, true);
                  const auto tables = files_of_kind(dir, ".ldb");
                  EXPECT_FALSE(tables.empty());
                  // The first data block starts at offset 0, so byte 16 is inside it and the block
                  // no longer matches the checksum stored behind it.
                  flip_byte(dir / tables.at(0), 16);
                  return std::shared_ptr<void>();
                },
                "Corruption"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(RewriteLevelDb, WaitsForTheLockToBeLetGo) {
  TempDir home;
  const fs::path dir = home.path() / "leveldb";
  seed(dir);
  session(dir, {{item("configured_provider_variables"), kWithSecret.c_str()}});
  session(dir, {{item("configured_provider_variables"), kWithout.c_str()}});
  FcntlLock lock(dir / "LOCK");
  // The rewrite has to start while the lock is held and outlast the 300 ms until it is released;
  // the second argument of the call leaves ample room for that.
  std::thread letting_go([&lock] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.release();
  });
  const Status rewritten = rewrite_leveldb(dir.string(), 10'000);
  // Joined before the assertion: returning early with a joinable thread would terminate the
  // process. It also means release has finished before the lock's destructor runs.
  letting_go.join();
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_EQ(files_holding(home.path(), kSecret), std::vector<std::string>{});
}

class ScrubRequests : public ::testing::Test {
 protected:
  ScrubRequests()
      : config_(home_.path() / "config"),
        profile_(home_.path() / "webprofile"),
        scrub_(config_.string(), profile_.string(),
               [this](const std::string& line) { lines_.push_back(line); }) {
    facilities::register_local_storage_scrub_commands(table_, scrub_);
  }

  Result<Json> call_request() {
    const bus::Command* command = table_.find("secrets.request_store_scrub");
    EXPECT_NE(command, nullptr);
    if (command == nullptr) return fail("no such command");
    EXPECT_EQ(command->callers, bus::kAppWindows);
    // The handler is called directly with a made-up caller, so the allowed callers are compared as
    // a value above instead of being tried out.
    return command->handler({"secrets.request_store_scrub", "main", bus::WindowKind::overlay},
                            Json::object());
  }

  void make_store() {
    // LevelDB creates just the last folder of its path, and here the parents do not exist yet
    // either.
    fs::create_directories(scrub_.store_dir());
    seed(scrub_.store_dir());
    session(scrub_.store_dir(), {{item("configured_provider_variables"), kWithSecret.c_str()}});
    session(scrub_.store_dir(), {{item("configured_provider_variables"), kWithout.c_str()}});
  }

  // Members are initialised in this order: home_ must come before the two paths built from it, and
  // lines_ before scrub_, whose callback appends to it. table_ is destroyed first, ahead of the
  // scrub_ it was registered with.
  TempDir home_;
  fs::path config_;
  fs::path profile_;
  std::vector<std::string> lines_;
  LocalStorageScrub scrub_;
  bus::CommandTable table_;
};

TEST_F(ScrubRequests, ARequestStaysUntilTheStoreIsRewritten) {
  EXPECT_EQ(scrub_.store_dir(), profile_.string() + "/Local Storage/leveldb");
  make_store();
  // Read before the snapshot, because this open changes the store's files.
  const Entries live = read_entries(scrub_.store_dir());

  // Nothing asked: the store is not touched.
  const Entries before = snapshot(profile_);
  // True covers having nothing to do as well as success; the locked store further down gives
  // false.
  EXPECT_TRUE(scrub_.run_if_requested());
  EXPECT_EQ(snapshot(profile_), before);

  const Result<Json> answer = call_request();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value(), Json(nullptr));
  EXPECT_TRUE(scrub_.requested());
  EXPECT_TRUE(fs::exists(config_ / "local-storage-scrub"));

  {
    // The scope ends the lock before the second attempt. The failed one must log a single line,
    // keep the request and leave the files alone.
    FcntlLock web_engine(fs::path(scrub_.store_dir()) / "LOCK");
    EXPECT_FALSE(scrub_.run_if_requested());
  }
  ASSERT_EQ(lines_.size(), 1U);
  EXPECT_EQ(lines_[0], "Could not compact the local storage: it is in use");
  EXPECT_TRUE(scrub_.requested());
  EXPECT_EQ(snapshot(profile_), before);

  EXPECT_TRUE(scrub_.run_if_requested());
  EXPECT_FALSE(scrub_.requested());
  // Still one line: the successful run adds none.
  EXPECT_EQ(lines_.size(), 1U);
  EXPECT_EQ(files_holding(profile_, kSecret), std::vector<std::string>{});
  EXPECT_EQ(read_entries(scrub_.store_dir()), live);
}

TEST_F(ScrubRequests, WithoutAStoreTheRequestIsDropped) {
  ASSERT_TRUE(scrub_.request().ok());
  const fs::path scratch = facilities::leveldb_rewrite_scratch_dir(scrub_.store_dir());
  // Also creates the folders above the scratch folder, but not the store, so there is old data to
  // clear and nothing to rewrite.
  fs::create_directories(scratch);
  std::ofstream(scratch / "000005.ldb") << kWithSecret;

  EXPECT_TRUE(scrub_.run_if_requested());
  EXPECT_FALSE(scrub_.requested());
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(lines_, std::vector<std::string>{});
}

TEST_F(ScrubRequests, ARequestThatCannotBeWrittenIsAnError) {
  // A regular file takes the folder's name, so no request file can be created beneath it.
  std::ofstream(config_) << "a file where the folder should be";
  const Result<Json> answer = call_request();
  ASSERT_FALSE(answer.ok());
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix and
  // leaves the system's own wording open.
  EXPECT_EQ(answer.error().rfind("Failed to request a scrub of the local storage: ", 0), 0U)
      << answer.error();
}

}  // namespace
}  // namespace ostrel
