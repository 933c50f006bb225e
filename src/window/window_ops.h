#pragma once
// Placement of the overlay panel and the dashboard's show / toggle / resize steps, over the
// Window interface so that every failure path can be exercised. Main thread only.

#include <cstdint>
#include <string>

#include "window/window.h"

namespace ostrel::window {

// x of the panel's top-left corner: integer division truncating toward zero; negative when the
// panel is wider than the monitor. The monitor's own origin is not added.
std::int32_t overlay_x(std::int32_t monitor_width_px, std::int32_t outer_width_px);
inline constexpr std::int32_t kOverlayTopPx = 54;

// Finds "main", else "ostrel", else any window, and moves it to the top centre of its primary
// monitor. Without a primary monitor the window stays where it is.
Status setup_main_window(WindowManager& windows);

Status show_dashboard_window(WindowManager& windows);
Status toggle_dashboard(WindowManager& windows);

// Width goes back to 600 logical pixels.
Status set_window_height(Window& window, std::uint32_t height_logical);

}  // namespace ostrel::window
