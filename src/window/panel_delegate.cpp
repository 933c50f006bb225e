#include "window/panel_delegate.h"

#include <cstdio>

#include "lib/app_config.h"

namespace ostrel::window {

std::optional<std::string> panel_focus_line(std::string_view event_name) {
  if (event_name == kBecameKey) {
    return "[info]: \"" + std::string(config::kProductName) + "\" panel becomes key window!";
  }
  if (event_name == kResignedKey) return std::string("[info]: panel resigned from key window!");
  return std::nullopt;
}

FocusListener make_panel_focus_listener() {
  return [](std::string_view name) {
    if (auto line = panel_focus_line(name)) {
      std::fprintf(stdout, "%s\n", line->c_str());
      std::fflush(stdout);
    }
  };
}

}  // namespace ostrel::window
