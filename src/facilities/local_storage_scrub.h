#pragma once
// Scrubbing the page's local storage, the web profile's LevelDB, of what it no longer holds.
//
// A value removed from localStorage (a secret moved from the clear text of an older store to
// the keyring) stays in the LevelDB's files until they are rewritten. The UI asks for that with
// secrets.request_store_scrub; the request is a file in the configuration folder, so that it
// outlives the run. It is carried out while no profile has the store open: at exit once the
// profile is gone, or else at the next start before the profile is created. A request stays
// until it succeeds; a failure is logged as one line that holds no value.
//
// Thread rule: event-loop thread (the command) and start-up or exit (run_if_requested).

#include <functional>
#include <string>

#include "bus/command.h"
#include "lib/result.h"

namespace ostrel::facilities {

class LocalStorageScrub {
 public:
  using Log = std::function<void(const std::string&)>;

  // `web_profile_dir`: the profile's persistent storage path. `log`: standard error by default.
  LocalStorageScrub(const std::string& config_dir, const std::string& web_profile_dir,
                    Log log = {});

  [[nodiscard]] const std::string& request_file() const { return request_file_; }
  [[nodiscard]] const std::string& store_dir() const { return store_dir_; }

  [[nodiscard]] Status request() const;
  [[nodiscard]] bool requested() const;
  // Rewrites the store if asked to, waiting up to `wait_for_lock_ms` for the web engine to let
  // it go. True when no request is left.
  [[nodiscard]] bool run_if_requested(int wait_for_lock_ms = 0) const;

 private:
  std::string request_file_;
  std::string store_dir_;
  Log log_;
};

// secrets.request_store_scrub. `scrub` outlives the table.
void register_local_storage_scrub_commands(bus::CommandTable& table,
                                           const LocalStorageScrub& scrub);

}  // namespace ostrel::facilities
