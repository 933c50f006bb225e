#pragma once
// The global-shortcut registry and the response to a press: replaces the registrations when the
// UI sends a configuration, maps a reported shortcut back to its action, and runs the action
// (a window change here, or an event the UI acts on).
// Thread rule: main thread only. The commands, the facility's handler and the start-up steps all
// run on the event loop, so an update and a key press never interleave. RegisteredShortcuts is
// locked for one lookup, one unregistration pass or one replacement and released before an
// action runs; it and MoveWindowState are never locked at the same time. Poisoned locks are
// taken over (recovering_lock.h).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus/event_channel.h"
#include "bus/json.h"
#include "lib/result.h"
#include "lib/shared_state.h"
#include "shortcuts/config.h"
#include "shortcuts/global_shortcuts.h"
#include "shortcuts/log.h"
#include "shortcuts/move_window.h"
#include "window/window.h"

namespace ostrel::shortcuts {

// Emits an event to every window. A failure is reported, never thrown.
using Emit = std::function<Status(const std::string& name, Json payload)>;
Emit emit_to(bus::EventChannel& events);

class Registry {
 public:
  Registry(RegisteredShortcuts& registered, MoveWindowState& moves, window::WindowManager& windows,
           Emit emit, Log log);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Start-up step 5: the facility, opened with handler(). Registers nothing.
  void attach(std::unique_ptr<GlobalShortcuts> facility);
  // Calls on_shortcut; valid while this registry lives.
  [[nodiscard]] ShortcutHandler handler();
  // Start-up step 6 (setup_global_shortcuts): no shortcut works before the first update.
  Status setup();

  // Replaces every registration. An invalid move_window modifier set changes nothing; other
  // invalid texts are skipped; registration failures are reported by event and in the error
  // while the rest stay registered.
  Status update_shortcuts(const ShortcutsConfig& config);
  // Action id -> registered accelerator text (a copy).
  std::map<std::string, std::string> registered_shortcuts();
  bool any_registered();
  // Never fails: an unusable text is written to the log and answers false.
  bool validate_shortcut_key(const std::string& key);

  // Releases every grab so that the keys reach the focused window (the shortcut recorder), while
  // the registrations stay recorded; a second call does nothing. An update while suspended
  // grabs its new set and ends the suspension.
  void suspend_grabs();
  // Grabs the recorded registrations again; one that cannot be grabbed any more is dropped,
  // reported by event and named in the error. Does nothing when not suspended.
  Status resume_grabs();
  bool grabs_suspended() const { return suspended_; }

  // The facility's handler.
  void on_shortcut(const Accelerator& shortcut, KeyState state);
  // The press response for ids that are not move directions.
  void handle_shortcut_action(const std::string& id);

  MoveTasks& moves() { return moves_; }

 private:
  struct Wanted {
    std::string id;
    std::string text;
    Accelerator accelerator;
  };
  struct Failure {
    std::string id;
    std::string text;
    std::string error;
  };

  void unregister_all();
  // Reports failed registrations by event (while the panel exists) and as one error.
  Status report_failures(const std::vector<Failure>& failures);
  // Emits only while the overlay panel exists; false when it does not.
  Status emit_if_panel(const std::string& name, Json payload);
  bool panel_exists();
  void toggle_window(window::Window& panel);
  void toggle_dashboard();
  // Shows and focuses a hidden panel; false when showing failed.
  bool bring_forward(window::Window& panel, bool log_show_failure);

  RegisteredShortcuts& registered_;
  window::WindowManager& windows_;
  Emit emit_;
  Log log_;
  MoveTasks moves_;
  std::unique_ptr<GlobalShortcuts> facility_;
  bool suspended_ = false;
};

}  // namespace ostrel::shortcuts
