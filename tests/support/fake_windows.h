/*
 * Stands in for real windows by keeping their state in public fields that a test sets beforehand
 * and reads afterwards. State-changing operations go through one helper that logs the call, then
 * either fails or applies the change; queries answer straight from the fields and leave no log
 * entry. The manager owns its windows by label and hands out raw pointers into that map.
 */
#pragma once
// Windows that live in memory and fail on request, for the window logic and the command set.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window/window.h"

namespace ostrel::testing {

class FakeWindow final : public window::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  [[nodiscard]] const std::string& label() const override { return label_; }
  Status show() override {
    return act("show", [this] { visible = true; });
  }
  Status hide() override {
    return act("hide", [this] { visible = false; });
  }
  Status focus() override {
    return act("focus", [this] { focused = true; });
  }
  [[nodiscard]] Result<bool> is_visible() const override {
    if (failing == "is_visible") return fail("boom");
    return visible;
  }
  // An empty monitor is a successful answer meaning none was found, distinct from the query
  // failing.
  [[nodiscard]] Result<std::optional<window::Monitor>> primary_monitor() const override {
    if (failing == "primary_monitor") return fail("no monitor query");
    return monitor;
  }
  [[nodiscard]] Result<window::PhysicalSize> outer_size() const override {
    if (failing == "outer_size") return fail("no size");
    return size;
  }
  [[nodiscard]] Result<window::PhysicalPosition> outer_position() const override {
    if (failing == "outer_position") return fail("boom");
    return position;
  }
  Status set_outer_position(window::PhysicalPosition p) override {
    return act("set_outer_position", [this, p] { position = p; });
  }
  Status set_inner_size(std::uint32_t w, std::uint32_t h) override {
    return act("set_inner_size", [this, w, h] {
      // The same field backs outer_size(), so the fake has no frame: after set_inner_size(800,
      // 60), outer_size() reports 800 by 60.
      size = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    });
  }

  std::string failing;  // name of the operation that fails with "boom"
  bool visible = false;
  bool focused = false;
  std::optional<window::Monitor> monitor;
  window::PhysicalSize size{600, 54};
  window::PhysicalPosition position{7, 9};
  std::vector<std::string> calls;

 private:
  // The name is logged before the failure check, so a failed call still shows up in calls while
  // the state stays as it was.
  template <class F>
  Status act(const char* name, F&& apply) {
    calls.emplace_back(name);
    if (failing == name) return fail("boom");
    apply();
    return {};
  }
  std::string label_;
};

class FakeWindows final : public window::WindowManager {
 public:
  FakeWindow& add(const std::string& label) {
    auto& slot = windows[label];
    // Reusing a label destroys the earlier window, so references and pointers to it dangle.
    slot = std::make_unique<FakeWindow>(label);
    return *slot;
  }
  [[nodiscard]] window::Window* find(const std::string& label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  [[nodiscard]] window::Window* any() override {
    // The map is ordered, so this is the window with the smallest label, not the first one added.
    return windows.empty() ? nullptr : windows.begin()->second.get();
  }
  Result<window::Window*> create_dashboard() override {
    // Counts attempts, including those that fail below.
    ++dashboards_created;
    if (!create_fails_with.empty()) return fail(create_fails_with);
    FakeWindow& w = add("dashboard");
    // Set directly rather than through show(), so the new window starts with an empty call log.
    w.visible = true;
    w.failing = new_dashboard_failing;
    return static_cast<window::Window*>(&w);
  }

  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  int dashboards_created = 0;
  std::string create_fails_with;
  std::string new_dashboard_failing;
};

}  // namespace ostrel::testing
