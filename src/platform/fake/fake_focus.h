#pragma once
// A desktop of named windows for the focus logic: which one has the focus, which is the bar,
// which are still open, and the one remembered from before the bar took the focus.

#include <set>
#include <string>
#include <vector>

#include "facilities/focus_history.h"

namespace ostrel::platform::fake {

class FakeFocusHistory final : public facilities::FocusHistory {
 public:
  bool bar_focused() override { return focused == bar; }

  facilities::FocusReturn return_focus() override {
    using facilities::FocusReturn;
    calls.emplace_back("return_focus");
    if (remembered.empty()) return FocusReturn::nothing_remembered;
    if (!open_windows.contains(remembered)) return FocusReturn::window_gone;
    if (slow) return FocusReturn::not_in_time;
    focused = remembered;
    return FocusReturn::returned;
  }

  std::string focused;  // "" when no window has the focus
  std::string bar = "main";
  std::set<std::string> open_windows;  // windows still open, the bar's aside
  std::string remembered;              // "" when none
  bool slow = false;                   // the window does not take the focus in time
  std::vector<std::string> calls;
};

}  // namespace ostrel::platform::fake
