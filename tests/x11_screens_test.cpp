// The X11 screen-capture facility against the test's own Xvfb (one 1920x1080 screen), and the
// texts it gives where the screen cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/x11/x11_screens.h"

namespace ostrel {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_.empty()) {
      unsetenv(name_);
    } else {
      setenv(name_, old_.c_str(), 1);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
};

TEST(X11Screens, ListsTheScreenAndPhotographsItAtFullSize) {
  auto screens = platform::x11::make_x11_screen_capture();
  ASSERT_TRUE(screens->available()) << screens->available().error();
  auto displays = screens->displays();
  ASSERT_TRUE(displays.ok()) << displays.error();
  ASSERT_EQ(displays->size(), 1U);
  const auto& d = displays->front();
  EXPECT_EQ(d.x_pt, 0);
  EXPECT_EQ(d.y_pt, 0);
  EXPECT_EQ(d.width_pt, 1920U);
  EXPECT_EQ(d.height_pt, 1080U);
  EXPECT_EQ(d.scale_factor, 1.0);  // no Qt here: X pixels are points
  EXPECT_TRUE(d.is_primary);
  EXPECT_FALSE(d.name.empty());

  // Twice: the second picture reuses what the first set up.
  for (int i = 0; i < 2; ++i) {
    auto picture = screens->photograph(d);
    ASSERT_TRUE(picture.ok()) << picture.error();
    EXPECT_EQ(picture->width_px, 1920U);
    EXPECT_EQ(picture->height_px, 1080U);
    ASSERT_EQ(picture->rgba.size(), 1920U * 1080U * 4U);
    // An empty Xvfb root is black; alpha is always opaque.
    EXPECT_EQ(picture->rgba[3], 255);
    EXPECT_EQ(picture->rgba.back(), 255);
  }

  auto outside = d;
  outside.x_pt = 1900;
  EXPECT_FALSE(screens->photograph(outside).ok());
}

TEST(X11Screens, SaysWhyTheScreenCannotBeRead) {
  struct Case {
    const char* display;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "screen capture needs an X11 display, and DISPLAY is not set"},
      {"", "screen capture needs an X11 display, and DISPLAY is not set"},
      {":4711", "cannot connect to the X display \":4711\""},
  };
  for (const auto& c : cases) {
    const ScopedEnv env("DISPLAY", c.display);
    auto screens = platform::x11::make_x11_screen_capture();
    const Status available = screens->available();
    ASSERT_FALSE(available.ok());
    EXPECT_EQ(available.error(), c.error);
    auto displays = screens->displays();
    ASSERT_FALSE(displays.ok());
    EXPECT_EQ(displays.error(), c.error);
  }
}

}  // namespace
}  // namespace ostrel
