#include "capture/commands.h"

#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "capture/png.h"

namespace ostrel::capture {
namespace {

static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t), "display indexes are 64-bit");

using std::to_string;

// Steps 7 to 9 of a start, on the main thread: one overlay per display, each shown a moment after
// it was built, then the primary display's overlay focused once more.
class OverlayOpening : public std::enable_shared_from_this<OverlayOpening> {
 public:
  OverlayOpening(CaptureContext context, std::vector<DisplayInfo> displays,
                 std::vector<ShellMonitor> monitors, std::function<void(Result<Unit>)> done)
      : context_(std::move(context)),
        displays_(std::move(displays)),
        monitors_(std::move(monitors)),
        done_(std::move(done)) {}

  void start() {
    context_.windows.destroy_overlays();
    open(0);
  }

 private:
  void open(std::size_t k) {
    // A cancel or a cut in the meantime ends the selection: build nothing more.
    if (!context_.state.overlay_active->load()) {
      done_(Unit{});
      return;
    }
    if (k == displays_.size()) {
      context_.main.after(kOverlayWait, [self = shared_from_this()] { self->finish(); });
      return;
    }
    OverlayWindowOptions options{overlay_label(k), std::string(kOverlayTitle),
                                 std::string(kOverlayPage),
                                 overlay_geometry(k, displays_, monitors_)};
    if (auto built = context_.windows.create_overlay(options); !built) {
      context_.state.overlay_active->store(false);
      done_(fail("Failed to create overlay window " + to_string(k) + ": " + built.error()));
      return;
    }
    context_.main.after(kOverlayWait, [self = shared_from_this(), k] { self->present(k); });
  }

  // Failures of these steps are ignored.
  void present(std::size_t k) {
    const std::string label = overlay_label(k);
    if (context_.windows.exists(label)) {
      (void)context_.windows.show(label);
      (void)context_.windows.set_always_on_top(label);
      if (displays_[k].is_primary) {
        (void)context_.windows.focus(label);
        (void)context_.windows.request_attention(label);
      }
    }
    open(k + 1);
  }

  void finish() {
    for (std::size_t k = 0; k < displays_.size(); ++k) {
      if (!displays_[k].is_primary) continue;
      const std::string label = overlay_label(k);
      if (context_.windows.exists(label)) (void)context_.windows.focus(label);
      break;
    }
    done_(Unit{});
  }

  CaptureContext context_;
  std::vector<DisplayInfo> displays_;
  std::vector<ShellMonitor> monitors_;
  std::function<void(Result<Unit>)> done_;
};

Status wait_for_main(MainThread& main, std::function<void()> step) {
  auto answer = main.call<Unit>([step = std::move(step)](auto complete) {
    step();
    complete(Unit{});
  });
  if (!answer.ok()) return answer.take_error();
  return {};
}

}  // namespace

std::string overlay_label(std::size_t index) {
  return std::string(kOverlayLabelPrefix) + to_string(index);
}

Status start_screen_capture(const CaptureContext& context) {
  // A second start (the panel and the dashboard at once) waits for the first to finish, then
  // replaces its selection as any later start does, instead of building and destroying overlays
  // between the first one's steps.
  const std::lock_guard starting(context.start_lock);
  auto listed = context.screens.displays();
  if (!listed.ok()) return fail("Failed to get monitors: " + listed.error());
  std::vector<DisplayInfo> displays = std::move(listed).value();
  if (displays.empty()) return fail("No monitors found");

  auto layout = context.main.call<std::vector<ShellMonitor>>(
      [&windows = context.windows](auto complete) { complete(windows.monitors()); });
  if (!layout.ok()) return fail("Failed to get monitor layout: " + layout.error());
  std::vector<ShellMonitor> monitors = std::move(layout).value();

  if (displays.size() != monitors.size()) {
    context.warn("Monitor count mismatch between capture (" + to_string(displays.size()) +
                 ") and layout (" + to_string(monitors.size()) +
                 "); falling back to capture dimensions");
  }

  if (context.state.overlay_active->load()) {
    if (auto closed = wait_for_main(context.main, [&context] { close_overlay_window(context); });
        !closed) {
      return closed;
    }
  }
  context.state.overlay_active->store(true);

  // Every display before any overlay appears: the pictures must not show the overlays.
  std::map<std::size_t, MonitorInfo> pictures;
  for (std::size_t k = 0; k < displays.size(); ++k) {
    auto picture = context.screens.photograph(displays[k]);
    if (!picture.ok()) {
      context.state.overlay_active->store(false);
      return fail("Failed to capture monitor " + to_string(k) + ": " + picture.error());
    }
    pictures.emplace(k, std::move(picture).value());
  }
  {
    const std::lock_guard lock(context.state.images->mutex);
    context.state.images->by_index = std::move(pictures);
  }

  auto opened = context.main.call<Unit>(
      [&context, displays = std::move(displays), monitors = std::move(monitors)](auto complete) {
        std::make_shared<OverlayOpening>(context, displays, monitors, complete)->start();
      });
  if (!opened.ok()) return opened.take_error();
  return {};
}

Result<std::string> capture_selected_area(const CaptureContext& context, const Selection& coords,
                                          std::uint64_t monitor_index) {
  CapturedImages& images = *context.state.images;
  std::string base64;
  {
    std::unique_lock lock(images.mutex);
    auto found = images.by_index.find(static_cast<std::size_t>(monitor_index));
    if (found == images.by_index.end()) {
      context.state.overlay_active->store(false);
      return fail("No captured image found for monitor " + to_string(monitor_index));
    }
    // An empty drag leaves the selection as it was (picture, overlays, flag), so that the user
    // can drag again on the same overlay.
    if (coords.width == 0 || coords.height == 0) return fail("Invalid selection dimensions");
    auto entry = images.by_index.extract(found);
    context.state.overlay_active->store(false);

    const MonitorInfo& picture = entry.mapped();
    const PixelRect rect = clamp_selection(coords, picture.width_px, picture.height_px);
    auto encoded = encode_png_base64(crop(picture, rect));
    if (!encoded.ok()) return fail("Failed to encode to PNG: " + encoded.error());
    base64 = std::move(encoded).value();
    images.by_index.clear();  // the other displays' pictures go too
  }

  // The overlays go before the event is delivered: both are queued on the main thread.
  (void)wait_for_main(context.main, [&windows = context.windows] { windows.destroy_overlays(); });
  context.emit("captured-selection", Json(base64));
  context.state.overlay_active->store(false);
  return base64;
}

void close_overlay_window(const CaptureContext& context) {
  context.windows.destroy_overlays();
  {
    const std::lock_guard lock(context.state.images->mutex);
    context.state.images->by_index.clear();
  }
  context.state.overlay_active->store(false);
  if (context.windows.exists("main")) context.emit("capture-closed", Json(nullptr));
}

Result<std::string> capture_to_base64(const CaptureContext& context,
                                      const std::string& window_label) {
  auto placement =
      context.main.call<WindowPlacement>([&windows = context.windows, window_label](auto complete) {
        complete(windows.placement(window_label));
      });
  if (!placement.ok()) return placement.take_error();
  const SearchArea area = search_area(*placement);

  // This pool thread is the blocking worker; an escaping exception is its panic.
  try {
    auto listed = context.screens.displays();
    if (!listed.ok()) return fail("Failed to get monitors: " + listed.error());
    const std::vector<DisplayInfo>& displays = *listed;
    if (displays.empty()) return fail("No monitors found");

    const std::optional<std::size_t> chosen = choose_display(displays, area);
    if (!chosen || *chosen >= displays.size()) return fail("Failed to determine target monitor");
    auto picture = context.screens.photograph(displays[*chosen]);
    if (!picture.ok()) return fail("Failed to capture image: " + picture.error());
    auto encoded = encode_png_base64(*picture);
    if (!encoded.ok()) return fail("Failed to encode to PNG: " + encoded.error());
    return std::move(encoded).value();
  } catch (const std::exception& e) {
    return fail(std::string("Task panicked: ") + e.what());
  }
}

}  // namespace ostrel::capture
