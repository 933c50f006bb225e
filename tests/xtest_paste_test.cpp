// Runs under Xvfb: a window of the test's own takes the focus and records the keys it gets.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/x11/x11_display.h"
#include "platform/x11/xtest_keyboard.h"

namespace ostrel::platform::x11 {
namespace {

struct KeySeen {
  bool press;
  KeySym sym;
  unsigned int state;
};

// Owns a mapped, focused window and reads key activity in two ways: drain returns the events sent
// to the window, while is_down asks the server which keys are down now. If the display did not
// open, the constructor stops early, so check ok() before calling either.
class KeyProbe {
 public:
  KeyProbe() : display_(open_display()) {
    if (!display_) return;
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    // StructureNotifyMask must be selected before mapping, or MapNotify would not arrive and the
    // loop below would not end.
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XEvent e;
    do {
      XNextEvent(d, &e);
    } while (e.type != MapNotify);
    // X rejects focus on a window that is not viewable, hence the wait for MapNotify first.
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    XSync(d, False);
  }
  ~KeyProbe() {
    if (display_) XDestroyWindow(display_.get(), window_);
  }
  KeyProbe(const KeyProbe&) = delete;
  KeyProbe& operator=(const KeyProbe&) = delete;

  [[nodiscard]] bool ok() const { return static_cast<bool>(display_); }
  Display* display() { return display_.get(); }

  std::vector<KeySeen> drain() {
    std::vector<KeySeen> seen;
    Display* d = display_.get();
    // The round trip sends pending requests and brings in events the server has already generated,
    // so XPending sees them.
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == 2 || e.type == 3) {  // KeyPress, KeyRelease
        // Index 0 gives the unshifted keysym, so the V key reads as XK_v even with Shift held; the
        // modifiers are kept in state.
        seen.push_back({e.type == 2, XLookupKeysym(&e.xkey, 0), e.xkey.state});
      }
    }
    return seen;
  }

  bool is_down(KeySym sym) {
    std::array<char, 32> keys{};
    XQueryKeymap(display_.get(), keys.data());
    const KeyCode code = XKeysymToKeycode(display_.get(), sym);
    // The keymap holds one bit per keycode: keycode 50 is byte 6, bit 2.
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

 private:
  DisplayPtr display_;
  ::Window window_ = 0;
};

// The result points into seen, so the vector must outlive it.
const KeySeen* find_press(const std::vector<KeySeen>& seen, KeySym sym) {
  for (const auto& k : seen) {
    if (k.press && k.sym == sym) return &k;
  }
  return nullptr;
}

TEST(XTestPaste, FocusedClientReceivesControlV) {
  KeyProbe probe;
  ASSERT_TRUE(probe.ok()) << "needs an X server";
  probe.drain();
  ASSERT_TRUE(make_xtest_keyboard()->paste().ok());
  const auto seen = probe.drain();
  const KeySeen* v = find_press(seen, XK_v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->state & ControlMask, static_cast<unsigned>(ControlMask));
  EXPECT_FALSE(probe.is_down(XK_Control_L));
}

TEST(XTestPaste, HeldModifiersAreReleasedDuringThePasteAndRestoredAfter) {
  KeyProbe probe;
  ASSERT_TRUE(probe.ok());
  Display* d = probe.display();
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
  // The user still holds the hot key's modifiers.
  XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeKeyEvent(d, super, True, CurrentTime);
  // Pushes the queued fake presses to the server and discards their events, so the next drain
  // starts with the paste.
  probe.drain();

  ASSERT_TRUE(make_xtest_keyboard()->paste().ok());
  const auto seen = probe.drain();
  const KeySeen* v = find_press(seen, XK_v);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->state & (ControlMask | ShiftMask | Mod4Mask), static_cast<unsigned>(ControlMask));
  EXPECT_TRUE(probe.is_down(XK_Shift_L));
  EXPECT_TRUE(probe.is_down(XK_Super_L));

  // Fake presses outlast the test in the server's key state, so they are released here.
  XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XTestFakeKeyEvent(d, super, False, CurrentTime);
  XSync(d, False);
}

TEST(XTestPaste, WithoutDisplayTheInitErrorNamesTheFacility) {
  const std::string saved = display_name();
  setenv("DISPLAY", ":987", 1);
  const Status s = make_xtest_keyboard()->paste();
  // Restored before the assertions, because a failed ASSERT returns at once.
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "xtest init: cannot open X display \":987\"");
}

}  // namespace
}  // namespace ostrel::platform::x11

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
