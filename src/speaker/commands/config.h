#pragma once
// The capture settings as they travel on the bus: VadConfig and the listen configuration, their
// decoding (the deserializer's wording) and the range checks both entry points apply.

#include <cstdint>

#include "bus/args.h"
#include "bus/json.h"
#include "lib/result.h"
#include "lib/shared_state.h"

namespace ostrel::speaker {

struct ListenConfig {
  std::uint64_t chunk_interval_secs = 5;
  std::uint64_t chunk_duration_secs = 10;
};

// "Invalid hop_size: must be 64-16384" and the like for the first field out of range; NaN and
// infinities are out of every range. The ranges hold everything the settings pages can send.
Status validate(const VadConfig& config);
Status validate(const ListenConfig& config);

// The nine fields in their wire order; floats as their shortest decimal text (0.012, not
// 0.012000000104308128).
Json to_json(const VadConfig& config);

}  // namespace ostrel::speaker

namespace ostrel::bus {

// All nine fields are required; unknown ones are ignored.
template <>
struct Decode<VadConfig> {
  static Result<VadConfig> from(const Json& value);
};

template <>
struct Decode<speaker::ListenConfig> {
  static Result<speaker::ListenConfig> from(const Json& value);
};

}  // namespace ostrel::bus
