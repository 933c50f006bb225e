#include "shortcuts/registry.h"

#include <optional>
#include <string_view>
#include <vector>

#include "lib/app_config.h"
#include "shortcuts/recovering_lock.h"
#include "window/window_ops.h"

namespace ostrel::shortcuts {
namespace {

constexpr std::string_view kMovePrefix = "move_window_";
constexpr const char* kMoveDirections[] = {"up", "down", "left", "right"};

std::string trim_spaces(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

Json empty_payload() { return Json::object(); }

}  // namespace

Emit emit_to(bus::EventChannel& events) {
  return [&events](const std::string& name, Json payload) {
    events.emit(name, std::move(payload));
    return Status{};
  };
}

Registry::Registry(RegisteredShortcuts& registered, MoveWindowState& moves,
                   window::WindowManager& windows, Emit emit, Log log)
    : registered_(registered),
      windows_(windows),
      emit_(std::move(emit)),
      log_(std::move(log)),
      moves_(moves, windows, log_) {}

void Registry::attach(std::unique_ptr<GlobalShortcuts> facility) {
  facility_ = std::move(facility);
}

ShortcutHandler Registry::handler() {
  return [this](const Accelerator& shortcut, KeyState state) { on_shortcut(shortcut, state); };
}

Status Registry::setup() {
  RecoveringLock lock(registered_, "setup_global_shortcuts", &log_);
  log_("Global shortcuts state initialized, waiting for frontend config");
  return {};
}

Status Registry::update_shortcuts(const ShortcutsConfig& config) {
  log_("Updating shortcuts with " + std::to_string(config.bindings.size()) + " bindings");

  // 1. What should be registered; an unusable move_window set stops here, changing nothing.
  std::vector<Wanted> wanted;
  for (const auto& [id, binding] : config.bindings) {
    if (!binding.enabled || binding.key.empty()) continue;
    if (id == "move_window") {
      const std::string modifiers = trim_spaces(binding.key);
      if (modifiers.empty()) continue;
      std::vector<Wanted> directions;
      for (const char* direction : kMoveDirections) {
        const std::string text = modifiers + "+" + direction;
        auto parsed = parse_accelerator(text);
        if (!parsed.ok()) {
          const std::string error =
              "Invalid shortcut '" + text + "' for move_window: " + parsed.error();
          log_(error);
          return fail(error);
        }
        directions.push_back({std::string(kMovePrefix) + direction, text, *parsed});
      }
      wanted.insert(wanted.end(), directions.begin(), directions.end());
      continue;
    }
    auto parsed = parse_accelerator(binding.key);
    if (!parsed.ok()) {
      log_("Skipping invalid shortcut '" + binding.key + "' for action '" + id +
           "': " + parsed.error());
      continue;
    }
    wanted.push_back({id, binding.key, *parsed});
  }

  // 2. No move outlives the configuration that started it.
  moves_.stop_all();

  // 3. Out with the old (a suspension already released them).
  if (suspended_) {
    suspended_ = false;
    log_("Global shortcuts resumed by an update");
  } else {
    unregister_all();
  }

  // 4. In with the new, in the order above.
  std::map<std::string, std::string> fresh;
  std::vector<Failure> failures;
  for (const Wanted& w : wanted) {
    Status status;
    if (fresh.contains(w.id)) {
      // Only possible when a custom id collides with a move direction; never leak a grab.
      status = fail("the action already has a shortcut");
    } else if (facility_ == nullptr) {
      status = fail("the global-shortcut facility is not running");
    } else {
      status = facility_->register_shortcut(w.accelerator);
    }
    if (status.ok()) {
      log_("Registered shortcut: " + w.id + " -> " + w.text);
      fresh.emplace(w.id, w.text);
    } else {
      log_("Failed to register " + w.id + " shortcut: " + status.error());
      failures.push_back({w.id, w.text, status.error()});
    }
  }

  {
    RecoveringLock lock(registered_, "update_shortcuts", &log_);
    registered_.by_action = std::move(fresh);
  }

  return report_failures(failures);
}

Status Registry::report_failures(const std::vector<Failure>& failures) {
  if (failures.empty()) return {};
  Json list = Json::array();
  std::string joined;
  for (const Failure& f : failures) {
    list.push_back(Json::array({f.id, f.text, f.error}));
    if (!joined.empty()) joined += "; ";
    joined += f.id + " (" + f.text + ") - " + f.error;
  }
  if (panel_exists()) {
    if (auto s = emit_("shortcut-registration-error", std::move(list)); !s) {
      log_("Failed to emit shortcut registration error event: " + s.error());
    }
  }
  return fail("Some shortcuts could not be registered: " + joined);
}

void Registry::suspend_grabs() {
  if (suspended_) return;
  moves_.stop_all();
  unregister_all();
  suspended_ = true;
  log_("Global shortcuts suspended");
}

Status Registry::resume_grabs() {
  if (!suspended_) return {};
  suspended_ = false;
  log_("Global shortcuts resumed");
  const std::map<std::string, std::string> recorded = registered_shortcuts();
  std::map<std::string, std::string> kept;
  std::vector<Failure> failures;
  for (const auto& [id, text] : recorded) {
    auto parsed = parse_accelerator(text);
    Status status = !parsed.ok() ? Status(fail(parsed.error()))
                    : facility_ == nullptr
                        ? Status(fail("the global-shortcut facility is not running"))
                        : facility_->register_shortcut(*parsed);
    if (status.ok()) {
      kept.emplace(id, text);
    } else {
      log_("Failed to register " + id + " shortcut: " + status.error());
      failures.push_back({id, text, status.error()});
    }
  }
  {
    RecoveringLock lock(registered_, "resume_shortcuts", &log_);
    registered_.by_action = std::move(kept);
  }
  return report_failures(failures);
}

void Registry::unregister_all() {
  RecoveringLock lock(registered_, "unregister_all_shortcuts", &log_);
  for (const auto& [id, text] : registered_.by_action) {
    auto parsed = parse_accelerator(text);
    if (!parsed.ok()) continue;
    const Status status = facility_ == nullptr
                              ? Status(fail("the global-shortcut facility is not running"))
                              : facility_->unregister_shortcut(*parsed);
    if (status.ok()) {
      log_("Unregistered shortcut: " + id + " -> " + text);
    } else {
      log_("Failed to unregister shortcut " + text + ": " + status.error());
    }
  }
}

std::map<std::string, std::string> Registry::registered_shortcuts() {
  RecoveringLock lock(registered_, "get_registered_shortcuts", &log_);
  return registered_.by_action;
}

bool Registry::any_registered() {
  RecoveringLock lock(registered_, "check_shortcuts_registered", &log_);
  return !registered_.by_action.empty();
}

bool Registry::validate_shortcut_key(const std::string& key) {
  auto parsed = parse_accelerator(key);
  if (parsed.ok()) return true;
  log_("Invalid shortcut '" + key + "': " + parsed.error());
  return false;
}

void Registry::on_shortcut(const Accelerator& shortcut, KeyState state) {
  std::optional<std::string> id;
  {
    RecoveringLock lock(registered_, "handler", &log_);
    for (const auto& [action, text] : registered_.by_action) {
      auto parsed = parse_accelerator(text);
      if (parsed.ok() && *parsed == shortcut) {
        id = action;
        break;
      }
    }
  }
  if (!id) return;

  if (*id == "voice_to_text") {
    (void)emit_if_panel(
        state == KeyState::pressed ? "voice-to-text-pressed" : "voice-to-text-released",
        empty_payload());
    return;
  }
  const bool move = id->starts_with(kMovePrefix);
  if (state == KeyState::released) {
    if (move) moves_.stop(id->substr(kMovePrefix.size()));
    return;
  }
  if (move) {
    moves_.start(id->substr(kMovePrefix.size()));
  } else {
    handle_shortcut_action(*id);
  }
}

void Registry::handle_shortcut_action(const std::string& id) {
  if (id == "toggle_dashboard") {
    toggle_dashboard();
    return;
  }
  window::Window* panel = windows_.find(std::string(config::kMainLabel));
  if (panel == nullptr) return;

  auto emit_or_log = [this](const char* name, Json payload, const char* what) {
    if (auto s = emit_(name, std::move(payload)); !s) {
      log_(std::string("Failed to emit ") + what + ": " + s.error());
    }
  };

  if (id == "screenshot") {
    emit_or_log("trigger-screenshot", empty_payload(), "screenshot event");
  } else if (id == "focus_input") {
    // Failures of these steps are ignored.
    auto visible = panel->is_visible();
    if (visible.ok() && !*visible) (void)panel->show();
    (void)panel->focus();
    (void)emit_("focus-text-input", empty_payload());
  } else if (id == "system_audio") {
    if (!bring_forward(*panel, true)) return;
    emit_or_log("toggle-system-audio", empty_payload(), "system audio event");
  } else if (id == "audio_recording") {
    if (!bring_forward(*panel, false)) return;
    emit_or_log("start-audio-recording", empty_payload(), "audio recording event");
  } else if (id == "toggle_window") {
    toggle_window(*panel);
  } else if (id == "listen_mode_query") {
    emit_or_log("listen-mode-query", empty_payload(), "listen mode query event");
  } else {
    emit_or_log("custom-shortcut-triggered", Json{{"action", id}}, "custom shortcut event");
  }
}

bool Registry::bring_forward(window::Window& panel, bool log_show_failure) {
  auto visible = panel.is_visible();
  if (!visible.ok() || *visible) return true;  // a failed query counts as visible
  if (auto s = panel.show(); !s) {
    if (log_show_failure) log_("Failed to show window: " + s.error());
    return false;
  }
  if (auto s = panel.focus(); !s) log_("Failed to focus window: " + s.error());
  return true;
}

void Registry::toggle_window(window::Window& panel) {
  auto visible = panel.is_visible();
  if (!visible.ok()) {
    log_("Failed to check window visibility: " + visible.error());
    return;
  }
  if (*visible) {
    if (auto s = panel.hide(); !s) log_("Failed to hide window: " + s.error());
    return;
  }
  if (auto s = panel.show(); !s) log_("Failed to show window: " + s.error());
  // focus() raises the panel and makes it the active window: the panel show of this platform.
  if (auto s = panel.focus(); !s) log_("Failed to focus window: " + s.error());
  (void)emit_("focus-text-input", empty_payload());
}

void Registry::toggle_dashboard() {
  window::Window* dashboard = windows_.find(std::string(config::kDashboardLabel));
  if (dashboard == nullptr) {
    if (auto s = window::show_dashboard_window(windows_); s) {
      log_("Dashboard window created and shown successfully");
    } else {
      log_("Failed to create/show dashboard window: " + s.error());
    }
    return;
  }
  auto visible = dashboard->is_visible();
  if (!visible.ok()) {
    log_("Failed to check dashboard visibility: " + visible.error());
    return;
  }
  if (*visible) {
    if (auto s = dashboard->hide(); !s) log_("Failed to hide dashboard window: " + s.error());
    return;
  }
  if (auto s = dashboard->show(); !s) {
    log_("Failed to show dashboard window: " + s.error());
    return;
  }
  if (auto s = dashboard->focus(); !s) log_("Failed to focus dashboard window: " + s.error());
}

bool Registry::panel_exists() { return windows_.find(std::string(config::kMainLabel)) != nullptr; }

Status Registry::emit_if_panel(const std::string& name, Json payload) {
  if (!panel_exists()) return fail("the overlay panel does not exist");
  return emit_(name, std::move(payload));
}

}  // namespace ostrel::shortcuts
