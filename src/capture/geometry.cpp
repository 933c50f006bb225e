#include "capture/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ostrel::capture {
namespace {

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max));
}

std::int32_t clamp_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
  if (v <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
  return static_cast<std::int32_t>(std::lround(v));
}

// Sizes are limited to the largest signed 32-bit value before any addition.
std::int64_t limited_size(std::uint32_t size) { return std::min<std::int64_t>(size, kI32Max); }

std::uint64_t overlap(std::int32_t a_start, std::int32_t a_end, std::int32_t b_start,
                      std::int32_t b_end) {
  const std::int64_t length =
      std::min<std::int64_t>(a_end, b_end) - std::max<std::int64_t>(a_start, b_start);
  return length > 0 ? static_cast<std::uint64_t>(length) : 0U;
}

std::uint64_t saturating_add_u64(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t squared_distance(std::int32_t a, std::int32_t b) {
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  const auto magnitude = static_cast<std::uint64_t>(d < 0 ? -d : d);  // < 2^32: square fits
  return magnitude * magnitude;
}

}  // namespace

std::int32_t saturating_add(std::int32_t a, std::int64_t b) { return clamp_i32(a + b); }

PixelRect clamp_selection(const Selection& s, std::uint32_t width_px, std::uint32_t height_px) {
  const std::uint32_t last_column = width_px == 0 ? 0 : width_px - 1;
  const std::uint32_t last_row = height_px == 0 ? 0 : height_px - 1;
  PixelRect r;
  r.x = std::min(s.x, last_column);
  r.width = std::min(s.width, width_px - r.x);
  r.y = std::min(s.y, last_row);
  r.height = std::min(s.height, height_px - r.y);
  return r;
}

MonitorInfo crop(const MonitorInfo& picture, const PixelRect& rect) {
  MonitorInfo out;
  out.width_px = rect.width;
  out.height_px = rect.height;
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4U;
  const std::size_t stride = static_cast<std::size_t>(picture.width_px) * 4U;
  out.rgba.resize(row_bytes * rect.height);
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::size_t from =
        (static_cast<std::size_t>(rect.y) + row) * stride + static_cast<std::size_t>(rect.x) * 4U;
    std::memcpy(out.rgba.data() + row * row_bytes, picture.rgba.data() + from, row_bytes);
  }
  return out;
}

LogicalRect overlay_geometry(std::size_t index, const std::vector<DisplayInfo>& displays,
                             const std::vector<ShellMonitor>& monitors) {
  if (index < monitors.size()) {
    const ShellMonitor& m = monitors[index];
    const double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
    return {m.x_px / scale, m.y_px / scale, m.width_px / scale, m.height_px / scale, scale};
  }
  const DisplayInfo& d = displays.at(index);
  return {static_cast<double>(d.x_pt), static_cast<double>(d.y_pt), static_cast<double>(d.width_pt),
          static_cast<double>(d.height_pt), d.scale_factor > 0 ? d.scale_factor : 1.0};
}

SearchArea search_area(const WindowPlacement& placement) {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (placement.outer_position && placement.outer_size) {
    x = placement.outer_position->x;
    y = placement.outer_position->y;
    width = limited_size(placement.outer_size->width);
    height = limited_size(placement.outer_size->height);
  } else if (placement.monitor) {
    x = placement.monitor->x_px;
    y = placement.monitor->y_px;
    width = limited_size(placement.monitor->width_px);
    height = limited_size(placement.monitor->height_px);
  } else {
    return {};
  }
  return {x,
          y,
          saturating_add(x, width),
          saturating_add(y, height),
          saturating_add(x, width / 2),
          saturating_add(y, height / 2)};
}

DisplayPixels display_pixels(const DisplayInfo& d) {
  const double scale = d.scale_factor > 0 ? d.scale_factor : 1.0;
  return {clamp_i32(d.x_pt * scale), clamp_i32(d.y_pt * scale),
          std::max(0, clamp_i32(d.width_pt * scale)), std::max(0, clamp_i32(d.height_pt * scale))};
}

std::optional<std::size_t> choose_display(const std::vector<DisplayInfo>& displays,
                                          const SearchArea& area) {
  if (displays.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const DisplayPixels d = display_pixels(displays[i]);
    const std::uint64_t shared = overlap(area.left, area.right, d.x, saturating_add(d.x, d.width)) *
                                 overlap(area.top, area.bottom, d.y, saturating_add(d.y, d.height));
    if (shared > best_area) {  // strictly larger: ties keep the lower index
      best_area = shared;
      best = i;
    }
  }
  if (best) return best;

  std::uint64_t best_distance = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const DisplayPixels d = display_pixels(displays[i]);
    const std::int32_t cx = saturating_add(d.x, d.width / 2);
    const std::int32_t cy = saturating_add(d.y, d.height / 2);
    const std::uint64_t distance =
        saturating_add_u64(squared_distance(cx, area.point_x), squared_distance(cy, area.point_y));
    if (!best || distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

}  // namespace ostrel::capture
