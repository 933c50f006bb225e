#include "shortcuts/config.h"

namespace ostrel::bus {
namespace {

using shortcuts::ShortcutBinding;
using shortcuts::ShortcutsConfig;

std::string expected_struct(const Json& value, const char* name) {
  return "invalid type: " + describe_unexpected(value) + ", expected struct " + name;
}

// Fields are checked in the order they arrive, then the missing ones in declaration order.
Result<ShortcutBinding> binding_from(const Json& value) {
  if (!value.is_object()) return fail(expected_struct(value, "ShortcutBinding"));
  ShortcutBinding binding;
  bool has_action = false;
  bool has_key = false;
  bool has_enabled = false;
  for (const auto& [name, field] : value.items()) {
    if (name == "action" || name == "key") {
      auto text = Decode<std::string>::from(field);
      if (!text.ok()) return text.take_error();
      (name == "action" ? binding.action : binding.key) = std::move(text).value();
      (name == "action" ? has_action : has_key) = true;
    } else if (name == "enabled") {
      auto flag = Decode<bool>::from(field);
      if (!flag.ok()) return flag.take_error();
      binding.enabled = *flag;
      has_enabled = true;
    }
  }
  if (!has_action) return fail("missing field `action`");
  if (!has_key) return fail("missing field `key`");
  if (!has_enabled) return fail("missing field `enabled`");
  return binding;
}

}  // namespace

Result<ShortcutsConfig> Decode<ShortcutsConfig>::from(const Json& value) {
  if (!value.is_object()) return fail(expected_struct(value, "ShortcutsConfig"));
  auto bindings = value.find("bindings");
  if (bindings == value.end()) return fail("missing field `bindings`");
  if (!bindings->is_object()) {
    return fail("invalid type: " + describe_unexpected(*bindings) + ", expected a map");
  }
  ShortcutsConfig config;
  for (const auto& [id, entry] : bindings->items()) {
    auto binding = binding_from(entry);
    if (!binding.ok()) return binding.take_error();
    config.bindings.emplace_back(id, std::move(binding).value());
  }
  return config;
}

}  // namespace ostrel::bus
