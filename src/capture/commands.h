#pragma once
// The capture commands: area selection over per-display overlay windows, and whole-display
// pictures. Each function notes the thread it runs on.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "bus/json.h"
#include "capture/main_thread.h"
#include "capture/screen_capture.h"
#include "capture/window_host.h"
#include "lib/shared_state.h"

namespace ostrel::capture {

inline constexpr std::string_view kOverlayLabelPrefix = "capture-overlay-";
inline constexpr std::string_view kOverlayTitle = "Screen Capture";
inline constexpr std::string_view kOverlayPage = "index.html";
inline constexpr std::chrono::milliseconds kOverlayWait{100};

std::string overlay_label(std::size_t index);

// What the commands act on; everything outlives every command.
struct CaptureContext {
  CaptureState& state;
  ScreenCapture& screens;
  WindowHost& windows;  // main thread only
  MainThread& main;
  std::function<void(std::string name, Json payload)> emit;  // any thread
  std::function<void(const std::string& line)> warn;         // a line on standard error
  // Held by start_screen_capture from its first step until its overlays are open (a pool thread
  // waiting on the main thread; the main thread never takes it).
  std::mutex& start_lock;
};

// Background. Photographs every display, then opens one overlay window per display.
Status start_screen_capture(const CaptureContext& context);

// Background. The selection cut out of display `monitor_index`'s picture, as Base64 PNG; also
// emitted as "captured-selection". Closes the overlays on success.
Result<std::string> capture_selected_area(const CaptureContext& context, const Selection& coords,
                                          std::uint64_t monitor_index);

// Main thread. Idempotent: a second call only emits "capture-closed" again.
void close_overlay_window(const CaptureContext& context);

// Background. The whole display under the calling window, as Base64 PNG.
Result<std::string> capture_to_base64(const CaptureContext& context,
                                      const std::string& window_label);

}  // namespace ostrel::capture
