#include "speaker/commands/config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ostrel::speaker {
namespace {

Status check_count(const char* field, std::uint64_t value, std::uint64_t min, std::uint64_t max) {
  if (value >= min && value <= max) return {};
  return fail(std::string("Invalid ") + field + ": must be " + std::to_string(min) + "-" +
              std::to_string(max));
}

Status check_level(const char* field, float value) {
  if (std::isfinite(value) && value >= 0.0F && value <= 1.0F) return {};
  return fail(std::string("Invalid ") + field + ": must be 0.0-1.0");
}

double shortest_double(float value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
  if (ec != std::errc{}) return value;
  *end = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

Status validate(const VadConfig& c) {
  // The two checks older settings already met come first, so their errors stay what they were.
  if (auto s = check_level("sensitivity_rms", c.sensitivity_rms); !s) return s;
  if (c.max_recording_duration_secs > 3600) {
    return fail("Invalid max_recording_duration_secs: must be <= 3600 (1 hour)");
  }
  if (auto s = check_count("hop_size", c.hop_size, 64, 16384); !s) return s;
  if (auto s = check_level("peak_threshold", c.peak_threshold); !s) return s;
  if (auto s = check_count("silence_chunks", c.silence_chunks, 1, 10000); !s) return s;
  if (auto s = check_count("min_speech_chunks", c.min_speech_chunks, 0, 10000); !s) return s;
  if (auto s = check_count("pre_speech_chunks", c.pre_speech_chunks, 0, 1000); !s) return s;
  return check_level("noise_gate_threshold", c.noise_gate_threshold);
}

Status validate(const ListenConfig& c) {
  if (auto s = check_count("chunk_interval_secs", c.chunk_interval_secs, 1, 60); !s) return s;
  return check_count("chunk_duration_secs", c.chunk_duration_secs, 1, 60);
}

Json to_json(const VadConfig& c) {
  return Json{{"enabled", c.enabled},
              {"hop_size", c.hop_size},
              {"sensitivity_rms", shortest_double(c.sensitivity_rms)},
              {"peak_threshold", shortest_double(c.peak_threshold)},
              {"silence_chunks", c.silence_chunks},
              {"min_speech_chunks", c.min_speech_chunks},
              {"pre_speech_chunks", c.pre_speech_chunks},
              {"noise_gate_threshold", shortest_double(c.noise_gate_threshold)},
              {"max_recording_duration_secs", c.max_recording_duration_secs}};
}

}  // namespace ostrel::speaker

namespace ostrel::bus {
namespace {

Result<std::uint64_t> decode_u64(const Json& v, const char* expected) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  if (v.is_number_integer()) {
    return fail("invalid value: integer `" + v.dump() + "`, expected " + expected);
  }
  if (v.is_number_float()) {
    return fail("invalid type: floating point `" + v.dump() + "`, expected " + expected);
  }
  return fail("invalid type: " + describe_unexpected(v) + ", expected " + expected);
}

// Any JSON number; beyond the float range it becomes an infinity, which the checks refuse.
Result<float> decode_f32(const Json& v) {
  if (v.is_number()) return static_cast<float>(v.get<double>());
  return fail("invalid type: " + describe_unexpected(v) + ", expected f32");
}

// Reads the fields in declaration order; the first fault wins.
class Fields {
 public:
  explicit Fields(const Json& object) : object_(object) {}

  template <class T, class DecodeFn>
  void read(const char* key, T& out, DecodeFn decode) {
    if (!error_.empty()) return;
    auto it = object_.find(key);
    if (it == object_.end()) {
      error_ = std::string("missing field `") + key + "`";
      return;
    }
    auto decoded = decode(*it);
    if (!decoded.ok()) {
      error_ = decoded.error();
      return;
    }
    out = *decoded;
  }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  const Json& object_;
  std::string error_;
};

Result<std::uint64_t> usize(const Json& v) { return decode_u64(v, "usize"); }
Result<std::uint64_t> u64(const Json& v) { return decode_u64(v, "u64"); }

}  // namespace

Result<VadConfig> Decode<VadConfig>::from(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + describe_unexpected(value) + ", expected struct VadConfig");
  }
  VadConfig c;
  Fields f(value);
  f.read("enabled", c.enabled, [](const Json& v) { return Decode<bool>::from(v); });
  f.read("hop_size", c.hop_size, usize);
  f.read("sensitivity_rms", c.sensitivity_rms, decode_f32);
  f.read("peak_threshold", c.peak_threshold, decode_f32);
  f.read("silence_chunks", c.silence_chunks, usize);
  f.read("min_speech_chunks", c.min_speech_chunks, usize);
  f.read("pre_speech_chunks", c.pre_speech_chunks, usize);
  f.read("noise_gate_threshold", c.noise_gate_threshold, decode_f32);
  f.read("max_recording_duration_secs", c.max_recording_duration_secs, u64);
  if (!f.error().empty()) return fail(f.error());
  return c;
}

Result<speaker::ListenConfig> Decode<speaker::ListenConfig>::from(const Json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + describe_unexpected(value) +
                ", expected struct ListenModeConfig");
  }
  speaker::ListenConfig c;
  Fields f(value);
  f.read("chunk_interval_secs", c.chunk_interval_secs, u64);
  f.read("chunk_duration_secs", c.chunk_duration_secs, u64);
  if (!f.error().empty()) return fail(f.error());
  return c;
}

}  // namespace ostrel::bus
