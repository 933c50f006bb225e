#pragma once
// Reading the selection record (`coords` of capture_selected_area) from a command's arguments.

#include "bus/args.h"
#include "capture/picture.h"

namespace ostrel::bus {

template <>
struct Decode<capture::Selection> {
  static Result<capture::Selection> from(const Json& v) {
    if (!v.is_object()) {
      return fail("invalid type: " + describe_unexpected(v) + ", expected struct Selection");
    }
    capture::Selection s;
    for (auto [key, field] : {std::pair{"x", &s.x}, std::pair{"y", &s.y},
                              std::pair{"width", &s.width}, std::pair{"height", &s.height}}) {
      auto it = v.find(key);
      if (it == v.end()) return fail(std::string("missing field `") + key + "`");
      auto value = Decode<std::uint32_t>::from(*it);
      if (!value.ok()) return fail(std::string("field `") + key + "`: " + value.error());
      *field = *value;
    }
    return s;
  }
};

}  // namespace ostrel::bus
