#pragma once
// The window operations the core's window logic needs, implemented by the Qt window shell and by
// a test double. Thread rule: main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.h"

namespace ostrel::window {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Monitor {
  PhysicalPosition origin_px;
  PhysicalSize size_px;
  double scale_factor = 1.0;
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;

  // Nothing when the system reports no primary monitor.
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  [[nodiscard]] virtual Result<PhysicalSize> outer_size() const = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(std::uint32_t width_logical, std::uint32_t height_logical) = 0;
};

// Finds and creates the application's windows. Non-owning pointers stay valid until the window
// is destroyed; callers use them within one main-thread step.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  [[nodiscard]] virtual Window* find(const std::string& label) = 0;
  [[nodiscard]] virtual Window* any() = 0;
  virtual Result<Window*> create_dashboard() = 0;
};

}  // namespace ostrel::window
