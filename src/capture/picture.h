#pragma once
// What the screen-capture facility describes and produces.

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::capture {

// One display as the facility lists it. Origin and size are in display points (physical pixels
// divided by scale_factor), in global desktop coordinates.
struct DisplayInfo {
  std::string name;
  std::uint32_t id = 0;
  std::int32_t x_pt = 0;
  std::int32_t y_pt = 0;
  std::uint32_t width_pt = 0;
  std::uint32_t height_pt = 0;
  double rotation_deg = 0.0;
  double scale_factor = 1.0;  // physical pixels per point
  double refresh_rate_hz = 0.0;
  bool is_primary = false;
};

// A picture of one display: 8-bit RGBA, row by row from the top-left corner, no row padding.
struct MonitorInfo {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  std::vector<std::uint8_t> rgba;
};

// The `coords` argument of capture_selected_area: physical pixels of the chosen display's
// picture, origin at its top-left corner.
struct Selection {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace ostrel::capture
