#include "bus/command.h"

#include <cassert>

namespace ostrel::bus {

WindowKind window_kind_for(std::string_view label) {
  if (label.starts_with("capture-overlay-")) return WindowKind::capture;
  if (label == "dashboard") return WindowKind::dashboard;
  return WindowKind::overlay;
}

const char* window_kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::overlay:
      return "overlay";
    case WindowKind::dashboard:
      return "dashboard";
    case WindowKind::capture:
      return "capture";
  }
  return "unknown";
}

void CommandTable::add(Command command) {
  const std::string name = command.name;
  const bool inserted = commands_.emplace(name, std::move(command)).second;
  assert(inserted && "command registered twice");
  (void)inserted;
}

const Command* CommandTable::find(const std::string& name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace ostrel::bus
