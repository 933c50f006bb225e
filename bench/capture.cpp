// Screen capture benchmark: one display grabbed through the X11 facility, then encoded to Base64
// PNG as capture_to_base64 does, against a memory copy of the same number of bytes.
//
//   bench_capture [--runs N]     on $DISPLAY (capture.sh starts Xvfb at 1920x1080 and 3840x2160)
//
// The Xvfb root is flat black, which any encoder compresses for free; so the encode is also
// timed on a desktop-like picture of the same size (windows, gradients, text-like strokes and a
// noisy photo patch) painted over the grabbed one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/png.h"
#include "platform/x11/x11_screens.h"

namespace {

using ostrel::capture::MonitorInfo;
using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void paint_desktop(MonitorInfo& picture) {
  std::mt19937 random(7);
  const std::uint32_t w = picture.width_px;
  const std::uint32_t h = picture.height_px;
  auto put = [&](std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = &picture.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
  };
  // Wallpaper: a soft diagonal gradient.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      put(x, y, static_cast<std::uint8_t>(40 + x * 60 / w),
          static_cast<std::uint8_t>(60 + y * 80 / h),
          static_cast<std::uint8_t>(120 + (x + y) * 60 / (w + h)));
    }
  }
  // Windows: flat panels with title bars and lines of "text".
  for (int n = 0; n < 6; ++n) {
    const std::uint32_t ww = w / 3 + random() % (w / 4);
    const std::uint32_t wh = h / 3 + random() % (h / 4);
    const std::uint32_t wx = random() % (w - ww);
    const std::uint32_t wy = random() % (h - wh);
    for (std::uint32_t y = wy; y < wy + wh; ++y) {
      for (std::uint32_t x = wx; x < wx + ww; ++x) {
        const bool title = y < wy + 28;
        const bool text_row = !title && ((y - wy) % 18) < 11 && (x - wx) % 600 < 540;
        const bool ink = text_row && (random() % 5 == 0);
        if (title) {
          put(x, y, 230, 230, 235);
        } else if (ink) {
          put(x, y, 30, 30, 30);
        } else {
          put(x, y, 250, 250, 250);
        }
      }
    }
  }
  // A photo: noise over a gradient, the hard case for any encoder.
  const std::uint32_t pw = w / 5;
  const std::uint32_t ph = h / 5;
  for (std::uint32_t y = 0; y < ph; ++y) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      const auto v = static_cast<std::uint8_t>(random());
      put(w - pw + x, h - ph + y, static_cast<std::uint8_t>(x * 255 / pw) ^ (v & 15),
          static_cast<std::uint8_t>(y * 255 / ph) ^ (v & 31), v);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    }
  }
  auto screens = ostrel::platform::x11::make_x11_screen_capture();
  auto displays = screens->displays();
  if (!displays.ok() || displays->empty()) {
    std::fprintf(stderr, "bench_capture: no display: %s\n",
                 displays.ok() ? "none listed" : displays.error().c_str());
    return 1;
  }
  const auto& display = displays->front();

  MonitorInfo picture;
  const double grab_ms = median_ms(runs, [&] {
    auto taken = screens->photograph(display);
    if (!taken.ok()) {
      std::fprintf(stderr, "bench_capture: %s\n", taken.error().c_str());
      std::exit(1);
    }
    picture = std::move(taken).value();
  });

  std::vector<std::uint8_t> copy(picture.rgba.size());
  const double copy_ms = median_ms(runs * 4, [&] {
    std::memcpy(copy.data(), picture.rgba.data(), picture.rgba.size());
    std::swap(copy[0], copy[copy.size() - 1]);  // keep the copy from being optimised away
  });

  std::size_t base64_bytes = 0;
  auto encode = [&](const MonitorInfo& p) {
    auto base64 = ostrel::capture::encode_png_base64(p);
    if (!base64.ok()) {
      std::fprintf(stderr, "bench_capture: %s\n", base64.error().c_str());
      std::exit(1);
    }
    base64_bytes = base64->size();
  };
  const double grab_encode_ms = median_ms(runs, [&] {
    auto taken = screens->photograph(display);
    encode(*taken);
  });
  const std::size_t flat_bytes = base64_bytes;

  MonitorInfo desktop = picture;
  paint_desktop(desktop);
  const double desktop_encode_ms = median_ms(runs, [&] { encode(desktop); });
  const std::size_t desktop_bytes = base64_bytes;
  ostrel::capture::PngOptions defaults{6, 0, 0xF8};  // libpng's default level and filters
  const double default_level_ms = median_ms(std::max(3, runs / 3), [&] {
    auto png = ostrel::capture::encode_png(desktop, defaults);
    auto text = ostrel::capture::base64_encode(*png);
    base64_bytes = text.size();
  });

  std::printf("display %s %ux%u px, median of %d runs\n", display.name.c_str(), picture.width_px,
              picture.height_px, runs);
  std::printf("  memory copy floor            %8.2f ms\n", copy_ms);
  std::printf("  raw grab                     %8.2f ms  %6.1fx floor\n", grab_ms,
              grab_ms / copy_ms);
  std::printf("  grab + PNG + Base64 (screen) %8.2f ms  %6.1fx floor  %zu bytes\n", grab_encode_ms,
              grab_encode_ms / copy_ms, flat_bytes);
  std::printf("  PNG + Base64 (desktop-like)  %8.2f ms  %6.1fx floor  %zu bytes\n",
              desktop_encode_ms, desktop_encode_ms / copy_ms, desktop_bytes);
  std::printf("  grab + desktop-like encode   %8.2f ms  %6.1fx floor\n",
              grab_ms + desktop_encode_ms, (grab_ms + desktop_encode_ms) / copy_ms);
  std::printf("  libpng defaults (desktop)    %8.2f ms  %6.1fx floor  %zu bytes\n",
              default_level_ms, default_level_ms / copy_ms, base64_bytes);
  return 0;
}
