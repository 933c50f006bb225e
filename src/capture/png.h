#pragma once
// Pictures leave the core as 8-bit RGBA PNG files in standard Base64 (with "=" padding, no line
// breaks, no data-URL prefix).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/picture.h"
#include "lib/result.h"

namespace ostrel::capture {

struct PngOptions {
  int zlib_level = 1;
  int zlib_strategy = 0;  // Z_DEFAULT_STRATEGY
  int filters = 0x08;     // PNG_FILTER_NONE
};

// zlib level 1 with the "up" filter alone: screens (flat areas, text) compress about as well as
// with the adaptive filters, at a third of the time of libpng's defaults (bench/capture).
inline constexpr PngOptions kScreenshotPng{1, 0, 0x20};

// Fails with libpng's message (an empty picture, for one).
Result<std::vector<std::uint8_t>> encode_png(const MonitorInfo& picture,
                                             PngOptions options = kScreenshotPng);

std::string base64_encode(std::span<const std::uint8_t> bytes);

// PNG, then Base64; a failure is libpng's message.
Result<std::string> encode_png_base64(const MonitorInfo& picture);

}  // namespace ostrel::capture
