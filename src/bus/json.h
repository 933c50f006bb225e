#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ostrel {
// Keeps field order on the wire.
using Json = nlohmann::ordered_json;

// The JSON text of a value as it goes to a page. Bytes that are not UTF-8 become U+FFFD instead
// of throwing on the event loop.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace ostrel
