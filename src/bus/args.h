#pragma once
// Reads a command's arguments by key, in the order the command declares them.
// The first missing or unreadable key stops the reading; later reads are skipped, so the
// error names the first declared key at fault.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bus/json.h"
#include "lib/result.h"

namespace ostrel::bus {

std::string not_found_error(const std::string& command);
std::string missing_key_error(const std::string& command, const std::string& key);
std::string invalid_args_error(const std::string& command, const std::string& key,
                               const std::string& reason);
// A fault of the argument record as a whole, not of one key.
std::string invalid_record_error(const std::string& command, const std::string& reason);

// How deep arrays and objects may nest in a call's arguments, the record itself counting as one.
// Copying and dumping a Json recurse once per level: far deeper text would end the process on a
// stack overflow. No command takes anything near this.
inline constexpr std::size_t kMaxArgsDepth = 256;

// True when arrays and objects in `json_text` nest deeper than `max_depth`. One pass without
// recursion; brackets inside strings do not count. Says nothing about whether the text parses.
bool nests_deeper_than(std::string_view json_text, std::size_t max_depth);

// A call's argument record from its JSON text, as a page sends it. "null" gives an empty record.
// Text nested deeper than kMaxArgsDepth is refused before it is parsed; text that does not parse
// or is not an object is refused too, so that no command runs on arguments it was not sent.
Result<Json> parse_call_args(const std::string& command, std::string_view json_text);

// Decoders produce a value or the reason a JSON value does not fit, in the wording of the
// core's deserializer ("invalid type: string \"x\", expected u32").
template <class T>
struct Decode;

class Args {
 public:
  Args(std::string command, const Json& args) : command_(std::move(command)), args_(args) {}

  template <class T>
  T required(const std::string& key) {
    if (failed_) return T{};
    auto it = args_.is_object() ? args_.find(key) : args_.end();
    if (!args_.is_object() || it == args_.end()) {
      fail_with(missing_key_error(command_, key));
      return T{};
    }
    return read<T>(key, *it);
  }

  // A missing key or null gives nothing.
  template <class T>
  std::optional<T> optional(const std::string& key) {
    if (failed_ || !args_.is_object()) return std::nullopt;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return read<T>(key, *it);
  }

  [[nodiscard]] bool ok() const { return !failed_; }
  [[nodiscard]] Error error() const { return Error{error_}; }

 private:
  template <class T>
  T read(const std::string& key, const Json& value) {
    Result<T> decoded = Decode<T>::from(value);
    if (!decoded.ok()) {
      fail_with(invalid_args_error(command_, key, decoded.error()));
      return T{};
    }
    return std::move(decoded).value();
  }

  void fail_with(std::string text) {
    failed_ = true;
    error_ = std::move(text);
  }

  std::string command_;
  const Json& args_;
  bool failed_ = false;
  std::string error_;
};

// How a JSON value is named in a reason text.
std::string describe_unexpected(const Json& value);

Result<std::int64_t> decode_integer(const Json& value, std::int64_t min, std::int64_t max,
                                    const char* expected);

template <>
struct Decode<std::uint32_t> {
  static Result<std::uint32_t> from(const Json& v) {
    auto r = decode_integer(v, 0, UINT32_MAX, "u32");
    if (!r.ok()) return r.take_error();
    return static_cast<std::uint32_t>(*r);
  }
};

template <>
struct Decode<std::int32_t> {
  static Result<std::int32_t> from(const Json& v) {
    auto r = decode_integer(v, INT32_MIN, INT32_MAX, "i32");
    if (!r.ok()) return r.take_error();
    return static_cast<std::int32_t>(*r);
  }
};

// A machine-word index (a display's position in a list).
template <>
struct Decode<std::uint64_t> {
  static Result<std::uint64_t> from(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
      return fail("invalid value: integer `" + v.dump() + "`, expected usize");
    }
    return fail("invalid type: " + describe_unexpected(v) + ", expected usize");
  }
};

template <>
struct Decode<bool> {
  static Result<bool> from(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return fail("invalid type: " + describe_unexpected(v) + ", expected a boolean");
  }
};

template <>
struct Decode<std::string> {
  static Result<std::string> from(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return fail("invalid type: " + describe_unexpected(v) + ", expected a string");
  }
};

// Any JSON value; the command checks its shape itself.
template <>
struct Decode<Json> {
  static Result<Json> from(const Json& v) { return v; }
};

}  // namespace ostrel::bus
