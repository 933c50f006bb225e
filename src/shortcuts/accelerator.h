#pragma once
// Accelerator texts such as "ctrl+shift+d": tokens separated by "+", spaces around a token and
// letter case ignored, modifiers first, then exactly one main key. Two texts denote the same
// shortcut when they parse to equal Accelerators.
// Header-only types (the platform code maps them to its own key codes); pure, any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace ostrel::shortcuts {

// Modifier bits. "cmd", "command" and "super" are Super here; the "CmdOrCtrl" forms are Ctrl.
using Modifiers = std::uint8_t;
inline constexpr Modifiers kShift = 1U << 0U;
inline constexpr Modifiers kControl = 1U << 1U;
inline constexpr Modifiers kAlt = 1U << 2U;
inline constexpr Modifiers kSuper = 1U << 3U;

// Main keys, as indexes into kKeyNames: letters, digits, F1-F12, then the named keys.
enum class Key : std::uint8_t {
  a = 0,
  z = 25,
  digit0 = 26,
  digit9 = 35,
  f1 = 36,
  f12 = 47,
  space = 48,
  enter,
  tab,
  backspace,
  del,
  escape,
  up,
  down,
  left,
  right,
  backslash,
  slash,
  comma,
  period,
  minus,
  equal,
  plus,
  bracketleft,
  bracketright,
  semicolon,
  quote,
  grave,
};
inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::grave) + 1;

// The canonical name of each key; "return" and "esc" are accepted as aliases when parsing.
inline constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g",
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o",
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w",
    "x",
    "y",
    "z",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    "f1",
    "f2",
    "f3",
    "f4",
    "f5",
    "f6",
    "f7",
    "f8",
    "f9",
    "f10",
    "f11",
    "f12",
    "space",
    "enter",
    "tab",
    "backspace",
    "delete",
    "escape",
    "up",
    "down",
    "left",
    "right",
    "backslash",
    "slash",
    "comma",
    "period",
    "minus",
    "equal",
    "plus",
    "bracketleft",
    "bracketright",
    "semicolon",
    "quote",
    "grave",
};

constexpr std::string_view key_name(Key key) { return kKeyNames.at(static_cast<std::size_t>(key)); }
constexpr Key letter_key(char lower) { return static_cast<Key>(lower - 'a'); }
constexpr Key digit_key(int digit) {
  return static_cast<Key>(static_cast<int>(Key::digit0) + digit);
}
constexpr Key function_key(int number) {
  return static_cast<Key>(static_cast<int>(Key::f1) + number - 1);
}

struct Accelerator {
  Modifiers modifiers = 0;
  Key key = Key::a;
  // NOLINTNEXTLINE(modernize-use-nullptr): misfires on the defaulted comparison
  friend auto operator<=>(const Accelerator&, const Accelerator&) = default;
};

// "super+ctrl+alt+shift+key", only the modifiers that are set.
inline std::string to_text(const Accelerator& accelerator) {
  std::string text;
  const std::pair<Modifiers, const char*> order[] = {
      {kSuper, "super+"}, {kControl, "ctrl+"}, {kAlt, "alt+"}, {kShift, "shift+"}};
  for (const auto& [bit, name] : order) {
    if ((accelerator.modifiers & bit) != 0) text += name;
  }
  text += key_name(accelerator.key);
  return text;
}

// The reason is a short sentence, e.g. `unknown key "ä"` or `nothing after the last "+"`.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace ostrel::shortcuts
