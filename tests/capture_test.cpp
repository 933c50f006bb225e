// The capture module: crop clamping, display choice, overlay placement, PNG and Base64, and the
// four commands over the bus with the fake screen-capture facility and a window host in memory.
#include <gtest/gtest.h>
#include <png.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <limits>
#include <random>

#include "bus/dispatcher.h"
#include "bus/event_channel.h"
#include "capture/commands.h"
#include "capture/geometry.h"
#include "capture/png.h"
#include "lib/command_set.h"
#include "platform/fake/fake_platform.h"

namespace ostrel {
namespace {

using capture::DisplayInfo;
using capture::MonitorInfo;
using capture::PixelRect;
using capture::Selection;
using capture::ShellMonitor;
using capture::WindowPlacement;

constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

DisplayInfo display(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w,
                    std::uint32_t h, bool primary = false, double scale = 1.0,
                    std::uint32_t id = 0) {
  DisplayInfo d;
  d.name = std::move(name);
  d.id = id;
  d.x_pt = x;
  d.y_pt = y;
  d.width_pt = w;
  d.height_pt = h;
  d.scale_factor = scale;
  d.is_primary = primary;
  return d;
}

// ------------------------------------------------------------------------------------------
// Pure arithmetic

TEST(CropClamp, KeepsTheSelectionInsideThePicture) {
  struct Case {
    const char* what;
    Selection selection;
    std::uint32_t width, height;
    PixelRect expected;
  };
  const Case cases[] = {
      {"inside", {10, 20, 30, 40}, 100, 80, {10, 20, 30, 40}},
      {"whole picture", {0, 0, 100, 80}, 100, 80, {0, 0, 100, 80}},
      {"past the right edge", {90, 10, 50, 5}, 100, 80, {90, 10, 10, 5}},
      {"past the bottom edge", {10, 70, 5, 50}, 100, 80, {10, 70, 5, 10}},
      {"past both edges", {95, 75, 1000, 1000}, 100, 80, {95, 75, 5, 5}},
      {"starts beyond the right edge", {150, 10, 20, 20}, 100, 80, {99, 10, 1, 20}},
      {"starts beyond the bottom edge", {10, 500, 20, 20}, 100, 80, {10, 79, 20, 1}},
      {"starts beyond both", {kU32Max, kU32Max, kU32Max, kU32Max}, 100, 80, {99, 79, 1, 1}},
      {"enormous size", {0, 0, kU32Max, kU32Max}, 100, 80, {0, 0, 100, 80}},
      {"one pixel picture", {5, 5, 5, 5}, 1, 1, {0, 0, 1, 1}},
      {"empty picture: W-1 is 0", {5, 5, 5, 5}, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture::clamp_selection(c.selection, c.width, c.height), c.expected) << c.what;
  }
}

TEST(Crop, CopiesTheRectanglesPixels) {
  platform::fake::FakeScreenCapture screens;
  auto picture = screens.photograph(display("d", 0, 0, 300, 200, false, 1.0, 7));
  ASSERT_TRUE(picture.ok());
  const MonitorInfo cut = capture::crop(*picture, {250, 190, 50, 10});
  ASSERT_EQ(cut.width_px, 50U);
  ASSERT_EQ(cut.height_px, 10U);
  ASSERT_EQ(cut.rgba.size(), 50U * 10U * 4U);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 50; ++x) {
      const std::uint8_t* p = &cut.rgba[(std::size_t{y} * 50 + x) * 4];
      ASSERT_EQ(p[0], static_cast<std::uint8_t>(250 + x)) << x << "," << y;
      ASSERT_EQ(p[1], static_cast<std::uint8_t>(190 + y)) << x << "," << y;
      ASSERT_EQ(p[2], 7);
      ASSERT_EQ(p[3], 255);
    }
  }
}

TEST(SearchArea, UsesTheWindowThenItsMonitorThenTheOrigin) {
  struct Case {
    const char* what;
    WindowPlacement placement;
    capture::SearchArea expected;
  };
  const ShellMonitor monitor{1920, 0, 2560, 1440, 1.0};
  const Case cases[] = {
      {"window",
       {WindowPlacement::Position{100, 50}, WindowPlacement::Size{601, 55}, monitor},
       {100, 50, 701, 105, 400, 77}},
      {"size unknown: the monitor",
       {WindowPlacement::Position{100, 50}, std::nullopt, monitor},
       {1920, 0, 4480, 1440, 3200, 720}},
      {"position unknown: the monitor",
       {std::nullopt, WindowPlacement::Size{10, 10}, monitor},
       {1920, 0, 4480, 1440, 3200, 720}},
      {"nothing known", {}, {0, 0, 0, 0, 0, 0}},
      {"saturates at the top",
       {WindowPlacement::Position{kI32Max - 10, kI32Max - 10}, WindowPlacement::Size{kU32Max, 100},
        std::nullopt},
       {kI32Max - 10, kI32Max - 10, kI32Max, kI32Max, kI32Max, kI32Max}},
      {"sizes limited to i32 first",
       {WindowPlacement::Position{kI32Min, 0}, WindowPlacement::Size{kU32Max, kU32Max},
        std::nullopt},
       {kI32Min, 0, -1, kI32Max, kI32Min + kI32Max / 2, kI32Max / 2}},
      {"halves round toward zero",
       {WindowPlacement::Position{-5, -5}, WindowPlacement::Size{3, 3}, std::nullopt},
       {-5, -5, -2, -2, -4, -4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture::search_area(c.placement), c.expected) << c.what;
  }
}

TEST(ChooseDisplay, LargestOverlapThenNearestCentreTiesToTheLowerIndex) {
  const std::vector<DisplayInfo> side_by_side = {display("left", 0, 0, 1920, 1080),
                                                 display("right", 1920, 0, 1920, 1080)};
  // A 2x display: 1440x900 points are 2880x1800 pixels, right of a 1920 wide one.
  const std::vector<DisplayInfo> mixed = {display("plain", 0, 0, 1920, 1080),
                                          display("retina", 960, 0, 1440, 900, false, 2.0)};
  struct Case {
    const char* what;
    const std::vector<DisplayInfo>* displays;
    capture::SearchArea area;
    std::size_t expected;
  };
  const Case cases[] = {
      {"wholly on the right", &side_by_side, {2000, 100, 2600, 154, 2300, 127}, 1},
      {"more on the left", &side_by_side, {1500, 0, 2100, 54, 1800, 27}, 0},
      {"more on the right", &side_by_side, {1800, 0, 2400, 54, 2100, 27}, 1},
      {"exactly half: lower index", &side_by_side, {1620, 0, 2220, 54, 1920, 27}, 0},
      {"overlaps none: nearest centre right", &side_by_side, {5000, 0, 5100, 10, 5050, 5}, 1},
      {"overlaps none: nearest centre left", &side_by_side, {-900, 500, -800, 510, -850, 505}, 0},
      {"equally near: lower index", &side_by_side, {1920, 5000, 1920, 5000, 1920, 5000}, 0},
      {"empty area at the origin", &side_by_side, {0, 0, 0, 0, 0, 0}, 0},
      {"points times scale", &mixed, {2000, 100, 2600, 154, 2300, 127}, 1},
      {"saturated far corner",
       &side_by_side,
       {kI32Max - 1, kI32Max - 1, kI32Max, kI32Max, kI32Max, kI32Max},
       1},
      {"saturated near corner",
       &side_by_side,
       {kI32Min, kI32Min, kI32Min + 1, kI32Min + 1, kI32Min, kI32Min},
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture::choose_display(*c.displays, c.area), c.expected) << c.what;
  }
  EXPECT_EQ(capture::choose_display({}, {}), std::nullopt);
}

TEST(ChooseDisplay, SurvivesDisplaysAtTheEdgesOfTheRange) {
  const std::vector<DisplayInfo> extreme = {display("low", kI32Min, kI32Min, kU32Max, kU32Max),
                                            display("high", kI32Max, kI32Max, kU32Max, kU32Max)};
  EXPECT_EQ(capture::choose_display(extreme, {0, 0, 10, 10, 5, 5}), 0U);
  EXPECT_EQ(
      capture::choose_display(extreme, {kI32Max, kI32Max, kI32Max, kI32Max, kI32Max, kI32Max}), 1U);
}

TEST(OverlayGeometry, ShellMonitorsDividedByScaleElseTheDisplaysPoints) {
  const std::vector<DisplayInfo> displays = {display("a", 0, 0, 1440, 900, true, 2.0),
                                             display("b", 1440, 0, 1920, 1080),
                                             display("c", 3360, -200, 800, 600, false, 1.5)};
  const std::vector<ShellMonitor> monitors = {{0, 0, 2880, 1800, 2.0}, {2880, 0, 1920, 1080, 1.0}};
  struct Case {
    std::size_t index;
    capture::LogicalRect expected;
  };
  const Case cases[] = {{0, {0, 0, 1440, 900, 2.0}},
                        {1, {2880, 0, 1920, 1080, 1.0}},
                        {2, {3360, -200, 800, 600, 1.5}}};
  for (const auto& c : cases) {
    const auto g = capture::overlay_geometry(c.index, displays, monitors);
    EXPECT_EQ(std::tie(g.x, g.y, g.width, g.height, g.scale_factor),
              std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height,
                       c.expected.scale_factor))
        << c.index;
  }
}

// ------------------------------------------------------------------------------------------
// PNG and Base64

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto v = alphabet.find(c);
    EXPECT_NE(v, std::string::npos) << "not in the standard alphabet: " << c;
    buffer = (buffer << 6U) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> static_cast<unsigned>(bits)));
    }
  }
  return out;
}

// Decodes with libpng's reader: the header must say 8-bit RGBA.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int color_type = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode_png(const std::vector<std::uint8_t>& bytes) {
  Decoded out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    ADD_FAILURE() << "libpng cannot read it: " << image.message;
    return out;
  }
  // The file's own header, before any conversion.
  const std::uint8_t* ihdr = bytes.data() + 16;
  out.bit_depth = ihdr[8];
  out.color_type = ihdr[9];
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "libpng cannot finish: " << image.message;
  }
  return out;
}

TEST(Base64, StandardAlphabetWithPaddingAndNoBreaks) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    EXPECT_EQ(capture::base64_encode(bytes), c.out) << c.in;
  }
  std::vector<std::uint8_t> long_input(3000, 0xAB);
  EXPECT_EQ(capture::base64_encode(long_input).find('\n'), std::string::npos);
}

TEST(Png, RoundTripKeepsEveryPixel) {
  std::mt19937 random(42);
  for (auto [width, height] : {std::pair{1U, 1U}, std::pair{3U, 7U}, std::pair{640U, 480U}}) {
    MonitorInfo picture;
    picture.width_px = width;
    picture.height_px = height;
    picture.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (auto& byte : picture.rgba) byte = static_cast<std::uint8_t>(random());
    auto base64 = capture::encode_png_base64(picture);
    ASSERT_TRUE(base64.ok()) << base64.error();
    EXPECT_EQ(base64->rfind("iVBORw0KGgo", 0), 0U) << "no PNG signature, or a data-URL prefix";
    const Decoded decoded = decode_png(base64_decode(*base64));
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.bit_depth, 8);
    EXPECT_EQ(decoded.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_TRUE(decoded.rgba == picture.rgba) << width << "x" << height;
  }
}

TEST(Png, EncoderFailuresAreValues) {
  MonitorInfo empty;
  auto r = capture::encode_png(empty);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  MonitorInfo short_pixels{2, 2, std::vector<std::uint8_t>(3)};
  EXPECT_FALSE(capture::encode_png(short_pixels).ok());
}

// ------------------------------------------------------------------------------------------
// The commands, over the bus

// Runs the event loop until `done` holds (or a generous safety limit passes).
template <class Pred>
void pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The window shell in memory. Main thread only, like the real one.
class FakeWindowHost final : public capture::WindowHost {
 public:
  explicit FakeWindowHost(platform::fake::FakeScreenCapture& screens) : screens_(screens) {}

  Result<std::vector<ShellMonitor>> monitors() override {
    log.emplace_back("monitors");
    if (!monitors_fail.empty()) return fail(monitors_fail);
    return shell_monitors;
  }
  Status create_overlay(const capture::OverlayWindowOptions& options) override {
    const auto& g = options.geometry;
    log.push_back("create " + options.label + " " + options.title + " " + options.page + " " +
                  std::to_string(static_cast<int>(g.x)) + "," +
                  std::to_string(static_cast<int>(g.y)) + " " +
                  std::to_string(static_cast<int>(g.width)) + "x" +
                  std::to_string(static_cast<int>(g.height)));
    if (photographs_before_first_window < 0) {
      const std::lock_guard lock(screens_.mutex);
      photographs_before_first_window = static_cast<int>(
          std::count_if(screens_.calls.begin(), screens_.calls.end(),
                        [](const std::string& c) { return c.starts_with("photograph"); }));
    }
    if (options.label == create_fails) return fail("no more windows");
    open.insert(options.label);
    return {};
  }
  Status show(const std::string& label) override { return act("show", label); }
  Status set_always_on_top(const std::string& label) override { return act("on top", label); }
  Status focus(const std::string& label) override { return act("focus", label); }
  Status request_attention(const std::string& label) override { return act("attention", label); }
  void destroy_overlays() override {
    log.emplace_back("destroy overlays");
    std::erase_if(open, [](const std::string& l) { return l.starts_with("capture-overlay-"); });
  }
  bool exists(const std::string& label) override { return open.contains(label); }
  WindowPlacement placement(const std::string& label) override {
    log.push_back("placement " + label);
    return placements.contains(label) ? placements.at(label) : WindowPlacement{};
  }

  std::vector<std::string> log;
  std::set<std::string> open{"main"};
  std::vector<ShellMonitor> shell_monitors;
  std::map<std::string, WindowPlacement> placements;
  std::string monitors_fail;
  std::string create_fails;
  int photographs_before_first_window = -1;

 private:
  Status act(const char* what, const std::string& label) {
    log.push_back(std::string(what) + " " + label);
    if (!open.contains(label)) return fail("no such window");
    return {};
  }
  platform::fake::FakeScreenCapture& screens_;
};

class CaptureCommandsTest : public ::testing::Test {
 public:
  CaptureCommandsTest()
      : runner_(bus::make_qt_task_runner()),
        events_(*runner_),
        windows_(screens_),
        main_([this](capture::MainThread::Task t) { runner_->post_to_main(std::move(t)); },
              [this](std::chrono::milliseconds delay, capture::MainThread::Task t) {
                waits_.push_back(delay);
                windows_.log.push_back("wait " + std::to_string(delay.count()) + " ms");
                QTimer::singleShot(delay, &timer_context_, std::move(t));
              }),
        context_{shared_.capture,
                 screens_,
                 windows_,
                 main_,
                 [this](std::string name, Json payload) {
                   events_.emit(std::move(name), std::move(payload));
                 },
                 [this](const std::string& line) { warnings_.push_back(line); },
                 start_lock_},
        dispatcher_(table_, *runner_) {
    add_capture_commands(table_, context_);
    sink_ = events_.add_sink([this](const std::string& name, const std::string& json) {
      events_seen_.emplace_back(name, Json::parse(json));
    });
    screens_.displays_listed = {display("LEFT", 0, 0, 640, 480, true, 1.0, 1),
                                display("RIGHT", 640, 0, 800, 600, false, 1.0, 2)};
    windows_.shell_monitors = {{0, 0, 640, 480, 1.0}, {640, 0, 800, 600, 1.0}};
  }
  ~CaptureCommandsTest() override {
    main_.close();
    runner_->drain();
    events_.remove_sink(sink_);
  }

  Result<Json> call(const std::string& label, const std::string& name, const Json& args = {}) {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch(label, name, args.is_null() ? Json::object() : args,
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    pump_until([&answer] { return answer.has_value(); });
    // Let queued events and deferred steps land.
    QCoreApplication::processEvents();
    if (!answer) return fail("no answer");
    return *answer;
  }

  static Json cut(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                  std::uint64_t index) {
    return Json{{"coords", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}},
                {"monitorIndex", index}};
  }

  [[nodiscard]] std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& [name, payload] : events_seen_) names.push_back(name);
    return names;
  }

  std::size_t stored_pictures() {
    const std::lock_guard lock(state_.images->mutex);
    return state_.images->by_index.size();
  }

  SharedState shared_;
  CaptureState& state_ = shared_.capture;
  std::unique_ptr<bus::TaskRunner> runner_;
  bus::EventChannel events_;
  platform::fake::FakeScreenCapture screens_;
  FakeWindowHost windows_;
  QObject timer_context_;
  std::vector<std::chrono::milliseconds> waits_;
  capture::MainThread main_;
  std::vector<std::string> warnings_;
  std::mutex start_lock_;
  capture::CaptureContext context_;
  bus::CommandTable table_;
  bus::Dispatcher dispatcher_;
  int sink_ = 0;
  std::vector<std::pair<std::string, Json>> events_seen_;
};

TEST_F(CaptureCommandsTest, StartPhotographsEveryDisplayThenOpensOneOverlayEach) {
  auto r = call("main", "start_screen_capture");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), Json(nullptr));
  EXPECT_EQ(windows_.photographs_before_first_window, 2);
  EXPECT_EQ(stored_pictures(), 2U);
  EXPECT_TRUE(state_.overlay_active->load());
  const std::vector<std::string> expected = {
      "monitors",
      "destroy overlays",
      "create capture-overlay-0 Screen Capture index.html 0,0 640x480",
      "wait 100 ms",
      "show capture-overlay-0",
      "on top capture-overlay-0",
      "focus capture-overlay-0",
      "attention capture-overlay-0",
      "create capture-overlay-1 Screen Capture index.html 640,0 800x600",
      "wait 100 ms",
      "show capture-overlay-1",
      "on top capture-overlay-1",
      "wait 100 ms",
      "focus capture-overlay-0",
  };
  EXPECT_EQ(windows_.log, expected);
  EXPECT_TRUE(warnings_.empty());
  EXPECT_TRUE(events_seen_.empty());
}

TEST_F(CaptureCommandsTest, FewerShellMonitorsWarnAndUseTheDisplaysGeometry) {
  windows_.shell_monitors = {{0, 0, 1280, 960, 2.0}};
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "Monitor count mismatch between capture (2) and layout (1); falling "
                           "back to capture dimensions"});
  EXPECT_NE(std::find(windows_.log.begin(), windows_.log.end(),
                      "create capture-overlay-0 Screen Capture index.html 0,0 640x480"),
            windows_.log.end());
  EXPECT_NE(std::find(windows_.log.begin(), windows_.log.end(),
                      "create capture-overlay-1 Screen Capture index.html 640,0 800x600"),
            windows_.log.end());
}

TEST_F(CaptureCommandsTest, StartFailuresNameTheirStep) {
  struct Case {
    const char* what;
    std::function<void(CaptureCommandsTest&)> arrange;
    std::string error;
    bool flag_after;
    std::size_t overlays_after;
  };
  const Case cases[] = {
      {"listing fails", [](auto& t) { t.screens_.unavailable = "no X display"; },
       "Failed to get monitors: no X display", false, 0},
      {"no displays", [](auto& t) { t.screens_.displays_listed.clear(); }, "No monitors found",
       false, 0},
      {"layout fails", [](auto& t) { t.windows_.monitors_fail = "no screens"; },
       "Failed to get monitor layout: no screens", false, 0},
      {"second picture fails", [](auto& t) { t.screens_.photograph_fails = "RIGHT"; },
       "Failed to capture monitor 1: the display went away", false, 0},
      {"second window fails", [](auto& t) { t.windows_.create_fails = "capture-overlay-1"; },
       "Failed to create overlay window 1: no more windows", false, 1},
  };
  for (const auto& c : cases) {
    CaptureCommandsTest& t = *this;
    t.screens_.unavailable.clear();
    t.screens_.photograph_fails.clear();
    t.screens_.displays_listed = {display("LEFT", 0, 0, 640, 480, true),
                                  display("RIGHT", 640, 0, 800, 600)};
    t.windows_.monitors_fail.clear();
    t.windows_.create_fails.clear();
    ASSERT_TRUE(call("main", "close_overlay_window").ok());
    c.arrange(t);
    auto r = call("main", "start_screen_capture");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(state_.overlay_active->load(), c.flag_after) << c.what;
    EXPECT_EQ(std::count_if(windows_.open.begin(), windows_.open.end(),
                            [](auto& l) { return l.starts_with("capture-overlay-"); }),
              static_cast<long>(c.overlays_after))
        << c.what;
  }
  // A failed picture stores nothing.
  screens_.photograph_fails = "RIGHT";
  ASSERT_TRUE(call("main", "close_overlay_window").ok());
  ASSERT_FALSE(call("main", "start_screen_capture").ok());
  EXPECT_EQ(stored_pictures(), 0U);
}

TEST_F(CaptureCommandsTest, StartingAgainClosesTheOpenSelectionFirst) {
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  events_seen_.clear();
  windows_.log.clear();
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  EXPECT_EQ(event_names(), std::vector<std::string>{"capture-closed"});
  ASSERT_GE(windows_.log.size(), 3U);
  EXPECT_EQ(windows_.log[0], "monitors");
  EXPECT_EQ(windows_.log[1], "destroy overlays");  // the close
  EXPECT_TRUE(state_.overlay_active->load());
  EXPECT_EQ(stored_pictures(), 2U);
  EXPECT_TRUE(windows_.open.contains("capture-overlay-1"));
}

TEST_F(CaptureCommandsTest, CutReturnsAndEmitsThePngThenClosesEverything) {
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  // Display 1 is 800x600: the request runs past its right edge.
  auto r = call("capture-overlay-1", "capture_selected_area", cut(780, 10, 50, 20, 1));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().is_string());
  const Decoded png = decode_png(base64_decode(r.value().get<std::string>()));
  ASSERT_EQ(png.width, 20U);
  ASSERT_EQ(png.height, 20U);
  // The fake paints (x, y, id): the cut starts at x 780, y 10 of display id 2.
  EXPECT_EQ(png.rgba[0], static_cast<std::uint8_t>(780));
  EXPECT_EQ(png.rgba[1], 10);
  EXPECT_EQ(png.rgba[2], 2);
  EXPECT_EQ(png.rgba[3], 255);

  ASSERT_EQ(event_names(), std::vector<std::string>{"captured-selection"});
  EXPECT_EQ(events_seen_[0].second, r.value());
  EXPECT_EQ(stored_pictures(), 0U);
  EXPECT_FALSE(state_.overlay_active->load());
  EXPECT_FALSE(windows_.open.contains("capture-overlay-0"));
  EXPECT_FALSE(windows_.open.contains("capture-overlay-1"));

  auto again = call("capture-overlay-1", "capture_selected_area", cut(0, 0, 10, 10, 1));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "No captured image found for monitor 1");
}

TEST_F(CaptureCommandsTest, FailedCutsKeepTheOverlaysAndTheOtherPictures) {
  struct Case {
    const char* what;
    Json args;
    std::string error;
    bool flag_after;
    std::size_t pictures_after;
  };
  // An unknown index clears the flag as the lookup does; an empty drag is refused before the
  // lookup and leaves the selection whole.
  const Case cases[] = {
      {"unknown index", cut(0, 0, 10, 10, 5), "No captured image found for monitor 5", false, 2},
      {"largest index", cut(0, 0, 10, 10, std::numeric_limits<std::uint64_t>::max()),
       "No captured image found for monitor 18446744073709551615", false, 2},
      {"zero width", cut(0, 0, 0, 10, 0), "Invalid selection dimensions", true, 2},
      {"zero height", cut(0, 0, 10, 0, 1), "Invalid selection dimensions", true, 2},
      {"zero size on an unknown index", cut(0, 0, 0, 0, 5), "No captured image found for monitor 5",
       false, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("main", "start_screen_capture").ok());
    events_seen_.clear();
    auto r = call("capture-overlay-0", "capture_selected_area", c.args);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_TRUE(windows_.open.contains("capture-overlay-0")) << c.what;
    EXPECT_TRUE(windows_.open.contains("capture-overlay-1")) << c.what;
    EXPECT_EQ(state_.overlay_active->load(), c.flag_after) << c.what;
    EXPECT_EQ(stored_pictures(), c.pictures_after) << c.what;
    EXPECT_TRUE(events_seen_.empty()) << c.what;
  }
}

TEST_F(CaptureCommandsTest, AnEmptyDragLeavesTheSelectionForTheNextDrag) {
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  EXPECT_EQ(call("capture-overlay-1", "capture_selected_area", cut(5, 5, 0, 0, 1)).error(),
            "Invalid selection dimensions");
  auto r = call("capture-overlay-1", "capture_selected_area", cut(10, 20, 30, 40, 1));
  ASSERT_TRUE(r.ok()) << r.error();
  const Decoded png = decode_png(base64_decode(r.value().get<std::string>()));
  EXPECT_EQ(png.width, 30U);
  EXPECT_EQ(png.height, 40U);
  EXPECT_EQ(png.rgba[2], 2);  // display id 2, the right one
  EXPECT_EQ(event_names(), std::vector<std::string>{"captured-selection"});
  EXPECT_FALSE(windows_.open.contains("capture-overlay-0"));
  EXPECT_FALSE(windows_.open.contains("capture-overlay-1"));
  EXPECT_FALSE(state_.overlay_active->load());
  EXPECT_EQ(stored_pictures(), 0U);
}

TEST_F(CaptureCommandsTest, TwoStartsAtOnceOpenOneSelectionAfterTheOther) {
  // The panel and the dashboard at the same moment: both answer, and the window shell sees two
  // whole starts one after the other, the second closing the first's selection, never one
  // destroying or replacing the other's overlays half-way.
  std::vector<Result<Json>> answers;
  for (const char* label : {"main", "dashboard"}) {
    dispatcher_.dispatch(label, "start_screen_capture", Json::object(),
                         [&answers](const Result<Json>& r) { answers.push_back(r); });
  }
  pump_until([&answers] { return answers.size() == 2; });
  QCoreApplication::processEvents();
  ASSERT_EQ(answers.size(), 2U);
  for (const auto& answer : answers) ASSERT_TRUE(answer.ok()) << answer.error();

  const std::vector<std::string> opening = {
      "destroy overlays",
      "create capture-overlay-0 Screen Capture index.html 0,0 640x480",
      "wait 100 ms",
      "show capture-overlay-0",
      "on top capture-overlay-0",
      "focus capture-overlay-0",
      "attention capture-overlay-0",
      "create capture-overlay-1 Screen Capture index.html 640,0 800x600",
      "wait 100 ms",
      "show capture-overlay-1",
      "on top capture-overlay-1",
      "wait 100 ms",
      "focus capture-overlay-0",
  };
  std::vector<std::string> expected = {"monitors"};
  expected.insert(expected.end(), opening.begin(), opening.end());
  expected.emplace_back("monitors");
  expected.emplace_back("destroy overlays");  // the second start closes the first selection
  expected.insert(expected.end(), opening.begin(), opening.end());
  EXPECT_EQ(windows_.log, expected);
  EXPECT_EQ(event_names(), std::vector<std::string>{"capture-closed"});
  EXPECT_TRUE(state_.overlay_active->load());
  EXPECT_EQ(stored_pictures(), 2U);
}

TEST_F(CaptureCommandsTest, EnormousSelectionIsCutToTheWholePicture) {
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  auto r = call("capture-overlay-0", "capture_selected_area",
                cut(kU32Max, kU32Max, kU32Max, kU32Max, 0));
  ASSERT_TRUE(r.ok()) << r.error();
  const Decoded png = decode_png(base64_decode(r.value().get<std::string>()));
  EXPECT_EQ(png.width, 1U);
  EXPECT_EQ(png.height, 1U);
  EXPECT_EQ(png.rgba[0], static_cast<std::uint8_t>(639));
  EXPECT_EQ(png.rgba[1], static_cast<std::uint8_t>(479));
}

TEST_F(CaptureCommandsTest, CloseIsIdempotentAndIgnoresItsReason) {
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  events_seen_.clear();
  for (int i = 0; i < 2; ++i) {
    auto r = call("capture-overlay-0", "close_overlay_window", Json{{"reason", "User cancelled"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), Json(nullptr));
    EXPECT_FALSE(state_.overlay_active->load());
    EXPECT_EQ(stored_pictures(), 0U);
    EXPECT_FALSE(windows_.open.contains("capture-overlay-0"));
  }
  EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-closed", "capture-closed"}));
  EXPECT_EQ(events_seen_[0].second, Json(nullptr));

  auto cut_after_close = call("capture-overlay-0", "capture_selected_area", cut(0, 0, 10, 10, 0));
  EXPECT_EQ(cut_after_close.error(), "No captured image found for monitor 0");

  // Without the overlay panel nobody is told.
  windows_.open.erase("main");
  events_seen_.clear();
  ASSERT_TRUE(call("dashboard", "close_overlay_window").ok());
  EXPECT_TRUE(events_seen_.empty());
}

TEST_F(CaptureCommandsTest, CaptureWindowsMayOnlyCutAndClose) {
  for (const char* name : {"start_screen_capture", "capture_to_base64"}) {
    auto r = call("capture-overlay-0", name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(),
              std::string("Command ") + name + " is not available in the capture window");
  }
  EXPECT_TRUE(screens_.calls.empty());
}

TEST_F(CaptureCommandsTest, BadCoordinatesAreBusErrors) {
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"monitorIndex", 0}}, "command capture_selected_area missing required key coords"},
      {Json{{"coords", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
       "command capture_selected_area missing required key monitorIndex"},
      {Json{{"coords", "0,0,1,1"}, {"monitorIndex", 0}},
       "invalid args `coords` for command `capture_selected_area`: invalid type: string "
       "\"0,0,1,1\", expected struct Selection"},
      {Json{{"coords", {{"x", 0}, {"y", 0}, {"width", 1}}}, {"monitorIndex", 0}},
       "invalid args `coords` for command `capture_selected_area`: missing field `height`"},
      {Json{{"coords", {{"x", -1}, {"y", 0}, {"width", 1}, {"height", 1}}}, {"monitorIndex", 0}},
       "invalid args `coords` for command `capture_selected_area`: field `x`: invalid value: "
       "integer `-1`, expected u32"},
      {Json{{"coords", {{"x", 0}, {"y", 0}, {"width", 4294967296LL}, {"height", 1}}},
            {"monitorIndex", 0}},
       "invalid args `coords` for command `capture_selected_area`: field `width`: invalid value: "
       "integer `4294967296`, expected u32"},
      {Json{{"coords", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}, {"monitorIndex", -1}},
       "invalid args `monitorIndex` for command `capture_selected_area`: invalid value: integer "
       "`-1`, expected usize"},
      {Json{{"coords", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}, {"monitorIndex", "1"}},
       "invalid args `monitorIndex` for command `capture_selected_area`: invalid type: string "
       "\"1\", expected usize"},
  };
  ASSERT_TRUE(call("main", "start_screen_capture").ok());
  for (const auto& c : cases) {
    auto r = call("capture-overlay-0", "capture_selected_area", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // None of them reached the body: the selection is still open.
  EXPECT_TRUE(state_.overlay_active->load());
  EXPECT_EQ(stored_pictures(), 2U);
}

TEST_F(CaptureCommandsTest, WholeDisplayUnderTheCallingWindow) {
  struct Case {
    const char* what;
    WindowPlacement placement;
    std::size_t width;  // of the display that must be chosen
  };
  const Case cases[] = {
      {"on the right display",
       {WindowPlacement::Position{700, 10}, WindowPlacement::Size{600, 54}, std::nullopt},
       800},
      {"mostly on the left",
       {WindowPlacement::Position{300, 10}, WindowPlacement::Size{600, 54}, std::nullopt},
       640},
      {"off every display, nearest the right",
       {WindowPlacement::Position{3000, 3000}, WindowPlacement::Size{10, 10}, std::nullopt},
       800},
      {"only its monitor known",
       {std::nullopt, std::nullopt, ShellMonitor{640, 0, 800, 600, 1.0}},
       800},
      {"nothing known: the origin", {}, 640},
  };
  for (const auto& c : cases) {
    windows_.placements["main"] = c.placement;
    auto r = call("main", "capture_to_base64");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    EXPECT_EQ(decode_png(base64_decode(r.value().get<std::string>())).width, c.width) << c.what;
  }
  EXPECT_FALSE(state_.overlay_active->load());
  EXPECT_TRUE(events_seen_.empty());
}

TEST_F(CaptureCommandsTest, WholeDisplayFailures) {
  screens_.unavailable = "screen capture needs an X11 display, and DISPLAY is not set";
  EXPECT_EQ(call("main", "capture_to_base64").error(),
            "Failed to get monitors: screen capture needs an X11 display, and DISPLAY is not set");
  screens_.unavailable.clear();
  screens_.photograph_fails = "LEFT";
  EXPECT_EQ(call("main", "capture_to_base64").error(),
            "Failed to capture image: the display went away");
  screens_.displays_listed.clear();
  EXPECT_EQ(call("main", "capture_to_base64").error(), "No monitors found");
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
