#include "bus/args.h"

namespace ostrel::bus {

std::string not_found_error(const std::string& command) {
  return "Command " + command + " not found";
}

std::string missing_key_error(const std::string& command, const std::string& key) {
  return "command " + command + " missing required key " + key;
}

std::string invalid_args_error(const std::string& command, const std::string& key,
                               const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string invalid_record_error(const std::string& command, const std::string& reason) {
  return "invalid args for command `" + command + "`: " + reason;
}

bool nests_deeper_than(std::string_view json_text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json_text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        // Unbalanced text is left to the parser.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

Result<Json> parse_call_args(const std::string& command, std::string_view json_text) {
  if (nests_deeper_than(json_text, kMaxArgsDepth)) {
    return fail(invalid_record_error(
        command, "nested deeper than " + std::to_string(kMaxArgsDepth) + " levels"));
  }
  Json args = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return fail(invalid_record_error(command, "not valid JSON"));
  if (args.is_null()) return Json::object();
  if (!args.is_object()) return fail(invalid_record_error(command, "expected a map"));
  return args;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<std::int64_t> decode_integer(const Json& value, std::int64_t min, std::int64_t max,
                                    const char* expected) {
  const std::string want = std::string(", expected ") + expected;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(max)) {
      return fail("invalid value: integer `" + value.dump() + "`" + want);
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < min || i > max) return fail("invalid value: integer `" + value.dump() + "`" + want);
    return i;
  }
  return fail("invalid type: " + describe_unexpected(value) + want);
}

}  // namespace ostrel::bus
