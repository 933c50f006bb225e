#include "shortcuts/stealth.h"

#include <string>

#include "lib/app_config.h"

namespace ostrel::shortcuts {

Status set_always_on_top(window::WindowManager& windows, WindowStates& states, bool enabled) {
  window::Window* panel = windows.find(std::string(config::kMainLabel));
  if (panel == nullptr) return fail("Main window not found");
  return with_prefix(states.set_always_on_top(*panel, enabled), "Failed to set always on top: ");
}

Status set_content_protected(window::WindowManager& windows, WindowStates& states, bool enabled) {
  for (auto label : {config::kMainLabel, config::kDashboardLabel}) {
    if (window::Window* w = windows.find(std::string(label))) {
      if (auto s = states.set_content_protected(*w, enabled); !s) {
        return fail("Failed to set content protected: " + s.error());
      }
    }
  }
  return {};
}

Status set_app_icon_visibility(window::WindowManager& windows, WindowStates& states, bool visible,
                               const Log& log) {
  Status status;
  if (!visible) {
    if (window::Window* panel = windows.find(std::string(config::kMainLabel))) {
      status = states.set_taskbar_visible(*panel, false);
    }
  }
  if (status.ok()) {
    if (window::Window* dashboard = windows.find(std::string(config::kDashboardLabel))) {
      status = states.set_taskbar_visible(*dashboard, visible);
    }
  }
  if (!status.ok()) {
    const std::string text = "Failed to set activation policy: " + status.error();
    log(text);
    return fail(text);
  }
  return {};
}

}  // namespace ostrel::shortcuts
