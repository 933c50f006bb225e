#include "capture/png.h"

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <string>

namespace ostrel::capture {
namespace {

struct Sink {
  std::vector<std::uint8_t>* out = nullptr;
  std::array<char, 256> message{};
};

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}

void flush_nothing(png_structp /*png*/) {}

// libpng reports errors by longjmp: keep the message, then jump back to encode_rows.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message.data(), sink->message.size(), "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp /*png*/, png_const_charp /*message*/) {}

// Only trivially destructible locals live between setjmp and any longjmp.
bool encode_rows(png_structp png, png_infop info, const MonitorInfo& picture,
                 const PngOptions& options) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, picture.width_px, picture.height_px, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options.zlib_level);
  png_set_compression_strategy(png, options.zlib_strategy);
  png_set_compression_buffer_size(png, std::size_t{256} * 1024);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options.filters);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(picture.width_px) * 4U;
  for (std::uint32_t row = 0; row < picture.height_px; ++row) {
    png_write_row(png, picture.rgba.data() + row * stride);
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const MonitorInfo& picture, PngOptions options) {
  if (picture.rgba.size() != static_cast<std::size_t>(picture.width_px) * picture.height_px * 4U) {
    return fail("the picture's pixels do not match its size");
  }
  std::vector<std::uint8_t> out;
  // Compressed screens are a fraction of the raw size; one reservation avoids most regrowth.
  out.reserve(picture.rgba.size() / 4 + 1024);
  Sink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) return fail("cannot create the PNG writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("cannot create the PNG header");
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  const bool ok = encode_rows(png, info, picture, options);
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(sink.message.data());
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint32_t>(bytes[i]) << 16U) |
                            (static_cast<std::uint32_t>(bytes[i + 1]) << 8U) | bytes[i + 2];
    *o++ = kAlphabet[(v >> 18U) & 63U];
    *o++ = kAlphabet[(v >> 12U) & 63U];
    *o++ = kAlphabet[(v >> 6U) & 63U];
    *o++ = kAlphabet[v & 63U];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16U;
    if (rest == 2) v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8U;
    *o++ = kAlphabet[(v >> 18U) & 63U];
    *o++ = kAlphabet[(v >> 12U) & 63U];
    *o++ = rest == 2 ? kAlphabet[(v >> 6U) & 63U] : '=';
    *o++ = '=';
  }
  return out;
}

Result<std::string> encode_png_base64(const MonitorInfo& picture) {
  auto png = encode_png(picture);
  if (!png.ok()) return png.take_error();
  return base64_encode(*png);
}

}  // namespace ostrel::capture
