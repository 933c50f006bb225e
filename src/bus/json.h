#pragma once

#include <nlohmann/json.hpp>

namespace ostrel {
// Keeps field order on the wire.
using Json = nlohmann::ordered_json;
}  // namespace ostrel
