#include "shortcuts/accelerator.h"

#include <optional>
#include <vector>

namespace ostrel::shortcuts {
namespace {

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only: "ä" stays as it is and is then unknown.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<Modifiers> modifier_of(const std::string& token) {
  if (token == "shift") return kShift;
  if (token == "ctrl" || token == "control") return kControl;
  if (token == "alt" || token == "option") return kAlt;
  if (token == "cmd" || token == "command" || token == "super") return kSuper;
  if (token == "cmdorctrl" || token == "cmdorcontrol" || token == "commandorctrl" ||
      token == "commandorcontrol") {
    return kControl;
  }
  return std::nullopt;
}

std::optional<Key> key_of(const std::string& token) {
  if (token == "return") return Key::enter;
  if (token == "esc") return Key::escape;
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames.at(i) == token) return static_cast<Key>(i);
  }
  return std::nullopt;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (trim(text).empty()) return fail("the accelerator is empty");

  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    tokens.push_back(
        trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator accelerator;
  std::optional<std::string_view> main_key;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token.empty()) {
      if (i == 0) return fail("nothing before the first \"+\"");
      if (i + 1 == tokens.size()) return fail("nothing after the last \"+\"");
      return fail("nothing between two \"+\"");
    }
    const std::string name = lower(token);
    if (auto modifier = modifier_of(name)) {
      if (main_key) {
        return fail("the modifier " + quoted(token) + " comes after the main key " +
                    quoted(*main_key));
      }
      accelerator.modifiers |= *modifier;
      continue;
    }
    auto key = key_of(name);
    if (!key) return fail("unknown key " + quoted(token));
    if (main_key) {
      return fail("more than one main key: " + quoted(*main_key) + " and " + quoted(token));
    }
    main_key = token;
    accelerator.key = *key;
  }
  if (!main_key) return fail("no main key after the modifiers");
  return accelerator;
}

}  // namespace ostrel::shortcuts
