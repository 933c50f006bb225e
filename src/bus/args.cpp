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
