#pragma once
// Test doubles of the platform interfaces: they record what the feature logic asked for and
// fail on request, so the same logic runs without a desktop.

#include <string>
#include <vector>

#include "facilities/keyboard.h"
#include "window/panel_platform.h"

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

}  // namespace ostrel::platform::fake
