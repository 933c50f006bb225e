#include "window/window_ops.h"

#include "lib/app_config.h"

namespace ostrel::window {

std::int32_t overlay_x(std::int32_t monitor_width_px, std::int32_t outer_width_px) {
  // 64-bit so that extreme sizes cannot overflow; C++ division truncates toward zero.
  const auto diff = static_cast<std::int64_t>(monitor_width_px) - outer_width_px;
  return static_cast<std::int32_t>(diff / 2);
}

Status setup_main_window(WindowManager& windows) {
  Window* window = windows.find(std::string(config::kMainLabel));
  if (window == nullptr) window = windows.find("ostrel");
  if (window == nullptr) window = windows.any();
  if (window == nullptr) return fail("No window found");

  auto monitor = window->primary_monitor();
  if (!monitor.ok()) return monitor.take_error();
  if (!monitor->has_value()) return {};

  auto size = window->outer_size();
  if (!size.ok()) return size.take_error();

  const PhysicalPosition target{overlay_x((*monitor)->size_px.width, size->width), kOverlayTopPx};
  return window->set_outer_position(target);
}

Status show_dashboard_window(WindowManager& windows) {
  if (Window* dashboard = windows.find(std::string(config::kDashboardLabel))) {
    if (auto s = dashboard->show(); !s) return with_prefix(s, "Failed to show dashboard window: ");
    return with_prefix(dashboard->focus(), "Failed to focus dashboard window: ");
  }
  auto created = windows.create_dashboard();
  if (!created.ok()) return fail("Failed to create dashboard window: " + created.error());
  Window* dashboard = *created;
  if (auto s = dashboard->show(); !s) {
    return with_prefix(s, "Failed to show new dashboard window: ");
  }
  return with_prefix(dashboard->focus(), "Failed to focus new dashboard window: ");
}

Status toggle_dashboard(WindowManager& windows) {
  Window* dashboard = windows.find(std::string(config::kDashboardLabel));
  if (dashboard == nullptr) return show_dashboard_window(windows);

  auto visible = dashboard->is_visible();
  if (!visible.ok()) return fail("Failed to check dashboard visibility: " + visible.error());
  if (*visible) return with_prefix(dashboard->hide(), "Failed to hide dashboard window: ");

  if (auto s = dashboard->show(); !s) return with_prefix(s, "Failed to show dashboard window: ");
  return with_prefix(dashboard->focus(), "Failed to focus dashboard window: ");
}

Status set_window_height(Window& window, std::uint32_t height_logical) {
  return with_prefix(window.set_inner_size(config::kMainWidth, height_logical),
                     "Failed to resize window: ");
}

}  // namespace ostrel::window
