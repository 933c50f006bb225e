#include "facilities/local_storage_scrub.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "facilities/leveldb_rewrite.h"

namespace ostrel::facilities {
namespace {

namespace fs = std::filesystem;

void log_to_stderr(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

LocalStorageScrub::LocalStorageScrub(const std::string& config_dir,
                                     const std::string& web_profile_dir, Log log)
    : request_file_(config_dir + "/local-storage-scrub"),
      store_dir_(web_profile_dir + "/Local Storage/leveldb"),
      log_(log ? std::move(log) : log_to_stderr) {}

Status LocalStorageScrub::request() const {
  std::error_code ec;
  fs::create_directories(fs::path(request_file_).parent_path(), ec);
  const int fd = ::open(request_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail("Failed to request a scrub of the local storage: " +
                std::generic_category().message(errno));
  }
  ::close(fd);
  return {};
}

bool LocalStorageScrub::requested() const {
  std::error_code ec;
  return fs::exists(request_file_, ec);
}

bool LocalStorageScrub::run_if_requested(int wait_for_lock_ms) const {
  if (!requested()) return true;
  std::error_code ec;
  if (fs::exists(store_dir_, ec)) {
    if (auto s = rewrite_leveldb(store_dir_, wait_for_lock_ms); !s) {
      log_("Could not compact the local storage: " + s.error());
      return false;
    }
  } else {
    // No store: nothing of it is on disk but what an interrupted rewrite may have left.
    fs::remove_all(leveldb_rewrite_scratch_dir(store_dir_), ec);
  }
  fs::remove(request_file_, ec);
  return !ec;
}

void register_local_storage_scrub_commands(bus::CommandTable& table,
                                           const LocalStorageScrub& scrub) {
  table.add("secrets.request_store_scrub", bus::Runs::main_thread, bus::kAppWindows,
            [&scrub](const bus::CallContext&, const Json&) -> Result<Json> {
              return bus::null_or_error(scrub.request());
            });
}

}  // namespace ostrel::facilities
