#pragma once
// The shortcut configuration the UI sends with update_shortcuts, and how the bus reads it.

#include <string>
#include <utility>
#include <vector>

#include "bus/args.h"

namespace ostrel::shortcuts {

struct ShortcutBinding {
  std::string action;  // as the UI keeps it; the core uses the map key
  std::string key;     // accelerator; for "move_window" the modifiers only
  bool enabled = false;
};

struct ShortcutsConfig {
  // action id -> binding, in the order the UI sent them (other fields are ignored).
  std::vector<std::pair<std::string, ShortcutBinding>> bindings;
};

}  // namespace ostrel::shortcuts

namespace ostrel::bus {

// Reasons in the deserializer's wording: "missing field `bindings`", "invalid type: string
// \"x\", expected struct ShortcutsConfig".
template <>
struct Decode<shortcuts::ShortcutsConfig> {
  static Result<shortcuts::ShortcutsConfig> from(const Json& value);
};

}  // namespace ostrel::bus
