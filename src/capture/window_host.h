#pragma once
// What the capture commands need of the window shell. Thread rule: main thread only; background
// code reaches it through MainThread.

#include <string>
#include <vector>

#include "capture/geometry.h"
#include "lib/result.h"

namespace ostrel::capture {

struct OverlayWindowOptions {
  std::string label;
  std::string title;
  std::string page;      // the UI page to load
  LogicalRect geometry;  // inner size and position
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The window shell's own monitor list, in the same order as the facility's displays.
  virtual Result<std::vector<ShellMonitor>> monitors() = 0;
  // Built hidden: frameless, translucent, always on top, not resizable, minimizable,
  // maximizable or closable. A window with the same label is replaced.
  virtual Status create_overlay(const OverlayWindowOptions& options) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status set_always_on_top(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status request_attention(const std::string& label) = 0;  // the critical level
  // Every window whose label begins with "capture-overlay-". Safe while one of them is calling.
  virtual void destroy_overlays() = 0;
  [[nodiscard]] virtual bool exists(const std::string& label) = 0;
  // Nothing known for a window that does not exist.
  [[nodiscard]] virtual WindowPlacement placement(const std::string& label) = 0;
};

}  // namespace ostrel::capture
