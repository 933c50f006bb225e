#pragma once
// Test doubles of the platform interfaces: they record what the feature logic asked for and
// fail on request, so the same logic runs without a desktop.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "capture/screen_capture.h"
#include "facilities/keyboard.h"
#include "shortcuts/global_shortcuts.h"
#include "shortcuts/window_states.h"
#include "window/panel_platform.h"
#include "window/window.h"
#include "window/window_activation.h"

namespace ostrel::platform::fake {

class FakeKeyboard final : public facilities::Keyboard {
 public:
  Status paste() override {
    if (!fail_with.empty()) return fail(fail_with);
    ++pastes;
    return {};
  }
  int pastes = 0;
  std::string fail_with;
};

class FakePanel final : public window::PanelPlatform {
 public:
  Status make_panel(QWidget& /*widget*/) override {
    if (!fail_with.empty()) return fail(fail_with);
    ++conversions;
    return {};
  }
  int conversions = 0;
  std::string fail_with;
};

class FakeWindowActivation final : public window::WindowActivation {
 public:
  Status activate(QWidget& /*widget*/) override {
    if (!fail_with.empty()) return fail(fail_with);
    ++activations;
    return {};
  }
  int activations = 0;
  std::string fail_with;
};

// Registrations in memory; press() and release() play the user at the keyboard.
class FakeGlobalShortcuts final : public shortcuts::GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(shortcuts::ShortcutHandler handler_in = {})
      : handler(std::move(handler_in)) {}

  Status register_shortcut(const shortcuts::Accelerator& accelerator) override {
    calls.push_back("register " + shortcuts::to_text(accelerator));
    if (taken.contains(accelerator)) return fail("taken by another application");
    if (!registered.insert(accelerator).second) return fail("the shortcut is already registered");
    return {};
  }
  Status unregister_shortcut(const shortcuts::Accelerator& accelerator) override {
    calls.push_back("unregister " + shortcuts::to_text(accelerator));
    if (unregister_fails.contains(accelerator)) return fail("the server said no");
    if (registered.erase(accelerator) == 0) return fail("the shortcut is not registered");
    return {};
  }

  // Only registered shortcuts reach the handler, as with a real grab.
  void press(const shortcuts::Accelerator& accelerator) const {
    if (registered.contains(accelerator)) handler(accelerator, shortcuts::KeyState::pressed);
  }
  void release(const shortcuts::Accelerator& accelerator) const {
    if (registered.contains(accelerator)) handler(accelerator, shortcuts::KeyState::released);
  }

  shortcuts::ShortcutHandler handler;
  std::set<shortcuts::Accelerator> registered;
  std::set<shortcuts::Accelerator> taken;             // held by "another application"
  std::set<shortcuts::Accelerator> unregister_fails;  // unregistering these fails
  std::vector<std::string> calls;
};

// Window states by window label; content protection works unless `protection_supported` is off.
class FakeWindowStates final : public shortcuts::WindowStates {
 public:
  struct States {
    bool above = false;
    bool content_protected = false;
    bool in_taskbar = true;
  };

  Status set_always_on_top(window::Window& window, bool enabled) override {
    return act(window, "set_always_on_top", [enabled](States& s) { s.above = enabled; });
  }
  Status set_content_protected(window::Window& window, bool enabled) override {
    if (enabled && !protection_supported) return fail("not on this platform");
    return act(window, "set_content_protected",
               [enabled](States& s) { s.content_protected = enabled; });
  }
  Status set_taskbar_visible(window::Window& window, bool visible) override {
    return act(window, "set_taskbar_visible", [visible](States& s) { s.in_taskbar = visible; });
  }

  std::map<std::string, States> states;  // by window label
  bool protection_supported = true;
  std::string failing;             // "label:operation" that fails with "boom"
  std::vector<std::string> calls;  // "label:operation"

 private:
  template <class F>
  Status act(window::Window& window, const char* operation, F&& apply) {
    const std::string call = window.label() + ":" + operation;
    calls.push_back(call);
    if (failing == call) return fail("boom");
    apply(states[window.label()]);
    return {};
  }
};

// Displays listed from `displays_listed`; a display's picture is made up: pixel (x, y) is
// RGBA (x mod 256, y mod 256, id mod 256, 255), so a cut can be checked pixel by pixel.
// Thread rule: any thread, as the real facility.
class FakeScreenCapture final : public capture::ScreenCapture {
 public:
  Status available() override {
    const std::lock_guard lock(mutex);
    if (!unavailable.empty()) return fail(unavailable);
    return {};
  }
  Result<std::vector<capture::DisplayInfo>> displays() override {
    const std::lock_guard lock(mutex);
    calls.emplace_back("displays");
    if (!unavailable.empty()) return fail(unavailable);
    return displays_listed;
  }
  Result<capture::MonitorInfo> photograph(const capture::DisplayInfo& display) override {
    const std::lock_guard lock(mutex);
    calls.push_back("photograph " + display.name);
    if (photograph_fails == display.name) return fail("the display went away");
    capture::MonitorInfo picture;
    picture.width_px = static_cast<std::uint32_t>(display.width_pt * display.scale_factor);
    picture.height_px = static_cast<std::uint32_t>(display.height_pt * display.scale_factor);
    picture.rgba.resize(static_cast<std::size_t>(picture.width_px) * picture.height_px * 4U);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < picture.height_px; ++y) {
      for (std::uint32_t x = 0; x < picture.width_px; ++x) {
        picture.rgba[i++] = static_cast<std::uint8_t>(x);
        picture.rgba[i++] = static_cast<std::uint8_t>(y);
        picture.rgba[i++] = static_cast<std::uint8_t>(display.id);
        picture.rgba[i++] = 0xFF;
      }
    }
    return picture;
  }

  std::mutex mutex;
  std::vector<capture::DisplayInfo> displays_listed;  // guarded by mutex
  std::string unavailable;         // listing fails with this text; guarded by mutex
  std::string photograph_fails;    // the name of the display whose picture fails; guarded by mutex
  std::vector<std::string> calls;  // guarded by mutex
};

}  // namespace ostrel::platform::fake
