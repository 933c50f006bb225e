#pragma once
// The arithmetic of the capture commands, apart from any window or display: clamping a
// selection to a picture, cutting it out, placing the overlay windows and choosing the display
// under a window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/picture.h"

namespace ostrel::capture {

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// Keeps the selection inside a width_px x height_px picture: a start beyond the edge moves to the
// last column or row, a size past the edge is cut there. Unsigned throughout; never empty for a
// non-empty picture and a non-zero selection.
PixelRect clamp_selection(const Selection& selection, std::uint32_t width_px,
                          std::uint32_t height_px);

// The rectangle must lie inside the picture (as clamp_selection gives it).
MonitorInfo crop(const MonitorInfo& picture, const PixelRect& rect);

// A monitor as the window shell describes it: physical pixels.
struct ShellMonitor {
  std::int32_t x_px = 0;
  std::int32_t y_px = 0;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double scale_factor = 1.0;
};

// Where the overlay window of one display goes, in logical units (physical / scale_factor);
// scale_factor is the one that was divided by, so that the window shell can go back.
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale_factor = 1.0;
};

// Display k is paired with the window shell's monitor k by position only; displays beyond the
// shell's list keep the facility's own geometry.
LogicalRect overlay_geometry(std::size_t index, const std::vector<DisplayInfo>& displays,
                             const std::vector<ShellMonitor>& monitors);

// What the window shell knows of the calling window, in physical pixels.
struct WindowPlacement {
  struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  std::optional<Position> outer_position;
  std::optional<Size> outer_size;
  std::optional<ShellMonitor> monitor;  // its current monitor, else the primary one
};

// Rectangle [left, right) x [top, bottom) and point, signed 32-bit with saturating addition.
struct SearchArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t point_x = 0;
  std::int32_t point_y = 0;
  bool operator==(const SearchArea&) const = default;
};

// The window's own rectangle when both its position and size are known, else its monitor's,
// else the empty rectangle at the origin.
SearchArea search_area(const WindowPlacement& placement);

// A display's rectangle in physical pixels: its points times its scale factor, saturated.
struct DisplayPixels {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
DisplayPixels display_pixels(const DisplayInfo& display);

// The display with the largest overlap with the area; without any overlap, the one whose centre
// lies nearest to the area's point. Ties go to the lower index. Nothing for an empty list.
std::optional<std::size_t> choose_display(const std::vector<DisplayInfo>& displays,
                                          const SearchArea& area);

std::int32_t saturating_add(std::int32_t a, std::int64_t b);

}  // namespace ostrel::capture
