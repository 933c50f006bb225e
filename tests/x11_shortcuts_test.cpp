// Runs under Xvfb. The real X11 hot keys, driven by XTest key events sent from a connection of
// the test's own (the user's keyboard), and the EWMH states on real Qt windows, read back from
// another connection the way a window manager or taskbar sees them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_hotkeys.h"
#include "platform/x11/x11_panel.h"
#include "platform/x11/x11_window_hints.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros
#include "shortcuts/stealth.h"

namespace ostrel::platform::x11 {
namespace {

using shortcuts::Accelerator;
using shortcuts::KeyState;
using Lines = std::vector<std::string>;

// Runs Qt's event loop until done() holds or ten seconds have passed, and returns what done() says
// at the end. The predicate is called again after it first succeeds, so it must stay true once
// true. That matters for predicates with side effects, such as those below that collect messages
// or try grabs.
template <class Pred>
bool pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    // This handles pending events for up to 10 ms and does not wait for new ones, so the loop
    // polls and time-driven conditions are noticed too.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

Accelerator acc(std::string_view text) {
  auto parsed = shortcuts::parse_accelerator(text);
  // A fatal ASSERT cannot be used in a function that returns a value, so a bad text marks the test
  // as failed and yields a default Accelerator.
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Accelerator{};
}

// Catches the X errors of one connection (a grab by "another application").
class TestErrorTrap {
 public:
  explicit TestErrorTrap(Display* display) : display_(display) {
    // Errors of requests sent earlier on this connection are delivered now, to the previous
    // handler, and are not counted here.
    XSync(display_, False);
    error_ = 0;
    previous_ = XSetErrorHandler([](Display*, XErrorEvent* e) {
      // Only the first error is kept; later ones are swallowed.
      if (error_ == 0) error_ = e->error_code;
      return 0;
    });
  }
  ~TestErrorTrap() {
    // Errors still on their way must arrive while this handler is installed, because Xlib's
    // default handler ends the process.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  // X requests are asynchronous, so an error is known only after a round trip to the server.
  // Returns 0 when there was none.
  int sync() {
    XSync(display_, False);
    return error_;
  }

 private:
  // Static because Xlib has one handler per process and calls it without user data. Two traps
  // alive at once would share this value, and the second would reset it.
  static inline int error_ = 0;
  Display* display_;
  XErrorHandler previous_;
};

// The user at the keyboard: XTest events from a connection of its own, which can also grab keys
// as another application would.
class UserKeyboard {
 public:
  UserKeyboard() : display_(open_display()) {}
  // Check this before using the other methods, which hand the connection to Xlib as it is.
  [[nodiscard]] bool ok() const { return static_cast<bool>(display_); }
  Display* display() { return display_.get(); }
  KeyCode code(KeySym sym) { return XKeysymToKeycode(display_.get(), sym); }

  void key(KeyCode code, bool down) {
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event happens at
    // once. The sync after it makes the server handle this key before anything the test does next
    // on another connection.
    XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime);
    XSync(display_.get(), False);
  }
  // Presses the keys in order and releases them in reverse.
  void chord(const std::vector<KeySym>& syms) {
    // The main key has to come last in syms: the modifiers must already be down when it is
    // pressed, or the grab does not match.
    for (KeySym s : syms) key(code(s), true);
    for (auto it = syms.rbegin(); it != syms.rend(); ++it) key(code(*it), false);
  }

  // The first X error of grabbing the combination with every lock state, or 0.
  int grab_all_locks(KeyCode code, unsigned int modifiers) {
    TestErrorTrap trap(display_.get());
    // A passive grab matches the modifier state exactly, so a combination takes one grab per lock
    // state. A refused variant does not stop the loop, and the variants that were granted stay
    // held until they are ungrabbed or the connection closes.
    for (unsigned int locks : lock_states()) {
      XGrabKey(display_.get(), code, modifiers | locks, DefaultRootWindow(display_.get()), False,
               GrabModeAsync, GrabModeAsync);
    }
    return trap.sync();
  }
  void ungrab_all_locks(KeyCode code, unsigned int modifiers) {
    for (unsigned int locks : lock_states()) {
      // This releases only grabs made by this connection; variants it does not hold are left alone
      // without an error.
      XUngrabKey(display_.get(), code, modifiers | locks, DefaultRootWindow(display_.get()));
    }
    XSync(display_.get(), False);
  }
  // NumLock has no fixed modifier bit, so the keymap is asked. The result is 0 when no modifier
  // carries it, and lock_states() then merely repeats its first two entries.
  unsigned int num_lock_mask() { return XkbKeysymToModifiers(display_.get(), XK_Num_Lock); }

 private:
  std::vector<unsigned int> lock_states() {
    return {0U, LockMask, num_lock_mask(), num_lock_mask() | LockMask};
  }
  DisplayPtr display_;
};

// The facility with a handler that records "text down" / "text up".
struct HotKeys {
  HotKeys() {
    // The callback keeps a pointer to this object, so a HotKeys must not move while its facility
    // lives.
    auto opened = X11GlobalShortcuts::open([this](const Accelerator& a, KeyState state) {
      seen.push_back(shortcuts::to_text(a) + (state == KeyState::pressed ? " down" : " up"));
    });
    // A constructor cannot use a fatal assertion, so a failed open leaves facility null and each
    // test asserts on it before use.
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
    if (opened.ok()) facility = std::move(opened).value();
  }
  Lines seen;
  // Declared after seen so that it is destroyed first: no callback can then reach a list that is
  // already gone.
  std::unique_ptr<X11GlobalShortcuts> facility;
};

TEST(X11HotKeys, GrabbedCombinationsDeliverPressAndRelease) {
  struct Case {
    const char* accelerator;
    std::vector<KeySym> keys;
  };
  // Each row lists the keys in pressing order with the main key last, since the loop takes back()
  // as the key to try without modifiers.
  const Case cases[] = {
      {"ctrl+shift+k", {XK_Control_L, XK_Shift_L, XK_k}},
      {"cmd+f5", {XK_Super_L, XK_F5}},
      {"alt+grave", {XK_Alt_L, XK_grave}},
      {"ctrl+shift+enter", {XK_Control_L, XK_Shift_L, XK_Return}},
      {"ctrl+alt+shift+bracketleft", {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_bracketleft}},
      {"ctrl+plus", {XK_Control_L, XK_plus}},  // the key that types "+" here
  };
  UserKeyboard user;
  ASSERT_TRUE(user.ok()) << "needs an X server";
  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    ASSERT_TRUE(hot.facility->register_shortcut(acc(c.accelerator)).ok());
    // The list is shared by all rows, so lines of the previous row must go before the count below
    // means anything.
    hot.seen.clear();
    // The same main key with other modifiers is not this shortcut.
    user.chord({c.keys.back()});
    user.chord(c.keys);
    ASSERT_TRUE(pump_until([&hot] { return hot.seen.size() >= 2; }));
    // The expected text goes through the same parsing and to_text as the handler's, so a row may
    // spell its accelerator differently from the canonical form.
    const std::string text = shortcuts::to_text(acc(c.accelerator));
    EXPECT_EQ(hot.seen, (Lines{text + " down", text + " up"}));
    ASSERT_TRUE(hot.facility->unregister_shortcut(acc(c.accelerator)).ok());
  }
}

TEST(X11HotKeys, HeldKeyGivesOnePressAndOneRelease) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok());
  Display* d = user.display();
  unsigned int delay_ms = 0;
  unsigned int interval_ms = 0;
  // The repeat rate belongs to the server and outlives this connection, so it is read here and put
  // back at the end.
  XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &delay_ms, &interval_ms);
  XAutoRepeatOn(d);
  // With a delay of 100 ms and an interval of 20 ms, the fifth repeat is due after about 100 + 4 *
  // 20 = 180 ms, well within the limit of pump_until.
  XkbSetAutoRepeatRate(d, XkbUseCoreKbd, 100, 20);  // repeat soon and often while held
  XSync(d, False);

  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  ASSERT_TRUE(hot.facility->register_shortcut(acc("ctrl+shift+t")).ok());
  user.key(user.code(XK_Control_L), true);
  user.key(user.code(XK_Shift_L), true);
  // The keys are sent one by one because chord() would release t at once and leave nothing to
  // repeat.
  user.key(user.code(XK_t), true);
  // The server repeats the held key; each repeat reaches the facility and is swallowed.
  EXPECT_TRUE(pump_until([&hot] { return hot.facility->repeats_swallowed() >= 5; }));
  user.key(user.code(XK_t), false);
  user.key(user.code(XK_Shift_L), false);
  user.key(user.code(XK_Control_L), false);
  ASSERT_TRUE(pump_until([&hot] { return hot.seen.size() >= 2; }));
  // At least five repeats arrived in between, yet the handler must have been told of one press and
  // one release only.
  EXPECT_EQ(hot.seen, (Lines{"ctrl+shift+t down", "ctrl+shift+t up"}));

  XkbSetAutoRepeatRate(d, XkbUseCoreKbd, delay_ms, interval_ms);
  XSync(d, False);
}

TEST(X11HotKeys, CombinationHeldByAnotherClientIsAFailureThatLeavesNoGrab) {
  UserKeyboard other;
  ASSERT_TRUE(other.ok());
  const KeyCode k = other.code(XK_k);
  // Another application holds the combination with CapsLock on only: the other lock variants
  // are granted to us before the refusal.
  {
    // The inner scope puts the previous error handler back before the facility is opened.
    TestErrorTrap trap(other.display());
    XGrabKey(other.display(), k, ControlMask | ShiftMask | LockMask,
             DefaultRootWindow(other.display()), False, GrabModeAsync, GrabModeAsync);
    // Waits until the server has granted the grab; otherwise the facility could be first and the
    // refusal would not happen.
    ASSERT_EQ(trap.sync(), 0);
  }

  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  const Status s = hot.facility->register_shortcut(acc("ctrl+shift+k"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the key combination is already grabbed by another application");

  other.ungrab_all_locks(k, ControlMask | ShiftMask);
  // The failed attempt kept none of the lock variants.
  UserKeyboard third;
  // A client may repeat its own grabs without error, so only a different connection can show
  // leftovers: one variant still held by the facility would give BadAccess here.
  EXPECT_EQ(third.grab_all_locks(k, ControlMask | ShiftMask), 0);
  third.ungrab_all_locks(k, ControlMask | ShiftMask);

  // The retry succeeds only because third has let go, and because the failed attempt left no
  // record of the shortcut in the facility.
  EXPECT_TRUE(hot.facility->register_shortcut(acc("ctrl+shift+k")).ok());
  // Registered twice by this application, or spelt otherwise: refused without asking X.
  EXPECT_EQ(hot.facility->register_shortcut(acc("shift+ctrl+k")).error(),
            "the shortcut is already registered");
}

TEST(X11HotKeys, NumLockAndCapsLockDoNotGetInTheWay) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok());
  Display* d = user.display();
  const unsigned int num_lock = user.num_lock_mask();
  // With a mask of 0, two of the three rounds below would not test NumLock at all.
  ASSERT_NE(num_lock, 0U) << "the keymap has no NumLock modifier";
  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  ASSERT_TRUE(hot.facility->register_shortcut(acc("ctrl+shift+k")).ok());

  for (const unsigned int locks : {num_lock, static_cast<unsigned int>(LockMask),
                                   num_lock | static_cast<unsigned int>(LockMask)}) {
    SCOPED_TRACE(locks);
    // Sets the lock bits directly, without pressing the lock keys. With CapsLock on, for example,
    // k arrives with Control, Shift and Lock set, which a grab for Control and Shift alone would
    // not match.
    XkbLockModifiers(d, XkbUseCoreKbd, locks, locks);
    XSync(d, False);
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    ASSERT_EQ(state.locked_mods & locks, locks);

    hot.seen.clear();
    user.chord({XK_Control_L, XK_Shift_L, XK_k});
    EXPECT_TRUE(pump_until([&hot] { return hot.seen.size() >= 2; }));
    EXPECT_EQ(hot.seen, (Lines{"ctrl+shift+k down", "ctrl+shift+k up"}));

    // The same bits with the value 0 unlock them again. The lock state lives in the server and
    // would otherwise carry over into the next round and the next test.
    XkbLockModifiers(d, XkbUseCoreKbd, locks, 0);
    XSync(d, False);
  }
}

TEST(X11HotKeys, UnregisterAndExitReleaseTheGrabs) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok());
  const KeyCode k = user.code(XK_k);
  const KeyCode j = user.code(XK_j);
  // On the heap so that reset() below can destroy the facility in the middle of the test, as
  // leaving the application would.
  auto hot = std::make_unique<HotKeys>();
  ASSERT_TRUE(hot->facility);
  ASSERT_TRUE(hot->facility->register_shortcut(acc("ctrl+shift+k")).ok());
  ASSERT_TRUE(hot->facility->register_shortcut(acc("ctrl+shift+j")).ok());
  ASSERT_TRUE(hot->facility->unregister_shortcut(acc("ctrl+shift+k")).ok());
  EXPECT_EQ(hot->facility->unregister_shortcut(acc("ctrl+shift+k")).error(),
            "the shortcut is not registered");

  // k is free again; a press of it no longer reaches the handler, while j still does (in order,
  // so once j is seen a k event would have been seen too).
  user.chord({XK_Control_L, XK_Shift_L, XK_k});
  user.chord({XK_Control_L, XK_Shift_L, XK_j});
  ASSERT_TRUE(pump_until([&hot] { return hot->seen.size() >= 2; }));
  EXPECT_EQ(hot->seen, (Lines{"ctrl+shift+j down", "ctrl+shift+j up"}));

  UserKeyboard other;
  // The user connection holds no grabs, but a separate one plays the other application that wants
  // the key.
  EXPECT_EQ(other.grab_all_locks(k, ControlMask | ShiftMask), 0);
  other.ungrab_all_locks(k, ControlMask | ShiftMask);
  // j is still registered, so another client is refused; as the facility holds its lock variants,
  // this attempt leaves nothing behind.
  EXPECT_EQ(other.grab_all_locks(j, ControlMask | ShiftMask), BadAccess);

  hot.reset();  // exit
  // Success here shows that destroying the facility gave j back without an explicit unregister.
  EXPECT_EQ(other.grab_all_locks(j, ControlMask | ShiftMask), 0);
  other.ungrab_all_locks(j, ControlMask | ShiftMask);
}

// The passive grab ends with the key that started it; a second key held meanwhile is released
// where the facility cannot see it, and must still end its move.
TEST(X11HotKeys, SecondKeyHeldPastTheFirstStillGetsItsRelease) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok());
  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  ASSERT_TRUE(hot.facility->register_shortcut(acc("ctrl+up")).ok());
  ASSERT_TRUE(hot.facility->register_shortcut(acc("ctrl+right")).ok());
  user.key(user.code(XK_Control_L), true);
  user.key(user.code(XK_Up), true);
  // Each wait lets the facility handle one event before the next key is sent, which fixes the
  // order compared at the end.
  ASSERT_TRUE(pump_until([&hot] { return !hot.seen.empty(); }));
  // Pressing Up has started an active grab that directs the whole keyboard to the facility, so it
  // sees Right as well, although the passive grab for Right is not what started it.
  user.key(user.code(XK_Right), true);
  ASSERT_TRUE(pump_until([&hot] { return hot.seen.size() >= 2; }));
  user.key(user.code(XK_Up), false);
  ASSERT_TRUE(pump_until([&hot] { return hot.seen.size() >= 3; }));
  // Releasing Up ended the active grab, so no key event reports this release to the facility. The
  // fourth line has to come all the same.
  user.key(user.code(XK_Right), false);
  user.key(user.code(XK_Control_L), false);
  ASSERT_TRUE(pump_until([&hot] { return hot.seen.size() >= 4; }));
  EXPECT_EQ(hot.seen, (Lines{"ctrl+up down", "ctrl+right down", "ctrl+up up", "ctrl+right up"}));
}

TEST(X11HotKeys, KeymapChangeMovesTheGrabToTheNewKey) {
  UserKeyboard user;
  ASSERT_TRUE(user.ok());
  Display* d = user.display();
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  // The table holds per_code keysyms for each keycode, starting at min_code.
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  ASSERT_NE(map, nullptr);
  auto syms_of = [&](int code) {
    // With min_code 8 and per_code 7, keycode 95 starts at index (95 - 8) * 7 = 609.
    const std::ptrdiff_t first = std::ptrdiff_t{code - min_code} * per_code;
    return std::vector<KeySym>(map + first, map + first + per_code);
  };
  const int old_code = user.code(XK_F11);
  int free_code = 0;
  // Searches from the top for a keycode with no keysym in any column, so that giving it F11 takes
  // no other key away.
  for (int code = max_code; code >= min_code && free_code == 0; --code) {
    const auto syms = syms_of(code);
    if (std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; })) {
      free_code = code;
    }
  }
  ASSERT_NE(free_code, 0) << "no unused keycode";
  // Both rows are copied while map is still allocated, since syms_of reads from it and must not be
  // called after XFree. The copies also serve to restore the keymap at the end.
  const auto old_syms = syms_of(old_code);
  const auto free_syms = syms_of(free_code);
  XFree(map);

  HotKeys hot;
  ASSERT_TRUE(hot.facility);
  ASSERT_TRUE(hot.facility->register_shortcut(acc("ctrl+f11")).ok());

  // F11 moves to the free key.
  std::vector<KeySym> f11(per_code, NoSymbol);
  f11[0] = XK_F11;
  std::vector<KeySym> nothing(per_code, NoSymbol);
  // The new key gets F11 before the old one loses it, so the keymap has an F11 key at every
  // moment.
  XChangeKeyboardMapping(d, free_code, per_code, f11.data(), 1);
  XChangeKeyboardMapping(d, old_code, per_code, nothing.data(), 1);
  XSync(d, False);

  // Once the facility has seen the change, it holds the new key and not the old one.
  UserKeyboard other;
  EXPECT_TRUE(pump_until([&] {
    const int error = other.grab_all_locks(static_cast<KeyCode>(free_code), ControlMask);
    // A successful grab means the facility has not moved yet. It must be given back at once, or
    // this connection would itself block the facility's grab on the new key.
    if (error == 0) other.ungrab_all_locks(static_cast<KeyCode>(free_code), ControlMask);
    return error == BadAccess;
  }));
  EXPECT_EQ(other.grab_all_locks(static_cast<KeyCode>(old_code), ControlMask), 0);
  other.ungrab_all_locks(static_cast<KeyCode>(old_code), ControlMask);

  user.key(user.code(XK_Control_L), true);
  // The keycode is passed directly because Xlib may still answer a keysym lookup from the keymap
  // it cached for this connection.
  user.key(static_cast<KeyCode>(free_code), true);
  user.key(static_cast<KeyCode>(free_code), false);
  user.key(user.code(XK_Control_L), false);
  EXPECT_TRUE(pump_until([&hot] { return hot.seen.size() >= 2; }));
  EXPECT_EQ(hot.seen, (Lines{"ctrl+f11 down", "ctrl+f11 up"}));

  // The keymap is server state shared with later tests, so both keys get their old rows back. The
  // cast is needed because Xlib takes a non-const pointer.
  XChangeKeyboardMapping(d, old_code, per_code, const_cast<KeySym*>(old_syms.data()), 1);
  XChangeKeyboardMapping(d, free_code, per_code, const_cast<KeySym*>(free_syms.data()), 1);
  XSync(d, False);
}

TEST(X11HotKeys, WithoutADisplayOpeningFails) {
  const std::string saved = display_name();
  setenv("DISPLAY", ":987", 1);
  auto opened = X11GlobalShortcuts::open([](const Accelerator&, KeyState) {});
  // DISPLAY is restored before the assertions, so a failure cannot leave later tests with a
  // display that does not exist.
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "cannot open X display \":987\"");
}

// ---------------------------------------------------------------------------------------------
// Window states on real windows

class TestWindow final : public QWidget, public window::Window {
 public:
  explicit TestWindow(std::string label) : label_(std::move(label)) { resize(300, 60); }
  [[nodiscard]] const std::string& label() const override { return label_; }
  Status show() override {
    // The qualified name is needed: a plain show() would call this override again without end.
    QWidget::show();
    return {};
  }
  Status hide() override {
    QWidget::hide();
    return {};
  }
  // The state tests need only the label, show, hide and a native window id, so this and the
  // remaining overrides succeed with empty values and touch nothing.
  Status focus() override { return {}; }
  [[nodiscard]] Result<bool> is_visible() const override { return isVisible(); }
  [[nodiscard]] Result<std::optional<window::Monitor>> primary_monitor() const override {
    return std::optional<window::Monitor>{};
  }
  [[nodiscard]] Result<window::PhysicalSize> outer_size() const override {
    return window::PhysicalSize{};
  }
  [[nodiscard]] Result<window::PhysicalPosition> outer_position() const override {
    return window::PhysicalPosition{};
  }
  Status set_outer_position(window::PhysicalPosition /*position*/) override { return {}; }
  Status set_inner_size(std::uint32_t /*width*/, std::uint32_t /*height*/) override { return {}; }
  ::Window xid() { return static_cast<::Window>(winId()); }

 private:
  std::string label_;
};

class TestWindows final : public window::WindowManager {
 public:
  TestWindow& add(const std::string& label) {
    // Windows are held by pointer, so returned references survive later additions. Adding a label
    // again destroys the earlier window, and references to it die with it.
    auto& slot = windows_[label];
    slot = std::make_unique<TestWindow>(label);
    return *slot;
  }
  window::Window* find(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  // Only lookup by label works here; the fallback and the creation of a dashboard are not
  // available to the code under test.
  window::Window* any() override { return nullptr; }
  Result<window::Window*> create_dashboard() override { return fail("not here"); }

 private:
  std::map<std::string, std::unique_ptr<TestWindow>> windows_;
};

// Another client's view of a window: its properties and the messages sent to the root.
class Observer {
 public:
  Observer() : display_(open_display()) {
    // State requests go to the root window, and a client receives them only if it selected this
    // mask there. The sync puts the selection in place before the test acts.
    XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureNotifyMask);
    XSync(display_.get(), False);
  }
  Display* display() { return display_.get(); }
  Atom atom(const char* name) { return XInternAtom(display_.get(), name, False); }

  // Requests on Qt's connection reach the server in their own time; wait for them first.
  static void sync_qt() { XSync(qt_display(), False); }

  Lines states(::Window window) {
    // Without this, a change still waiting in Qt's output buffer would be missed. A window without
    // the property gives an empty list.
    sync_qt();
    Lines names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_.get(), window, atom("_NET_WM_STATE"), 0, 1024, False, XA_ATOM,
                       &type, &format, &count, &remaining, &data);
    if (data != nullptr) {
      // Xlib returns 32-bit items as an array of longs whatever the size of long, and Atom is an
      // unsigned long, so the buffer can be read as atoms directly.
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_.get(), atoms[i]);
        names.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    // The order of atoms in the property carries no meaning; sorting lets tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Xlib hands 32-bit items over as sign-extended longs.
  std::optional<std::uint32_t> desktop(::Window window) {
    sync_qt();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_.get(), window, atom("_NET_WM_DESKTOP"), 0, 1, False, XA_CARDINAL,
                       &type, &format, &count, &remaining, &data);
    std::optional<std::uint32_t> value;
    if (data != nullptr) {
      // The value 0xFFFFFFFF arrives as the long -1 where long has 64 bits, and the cast turns it
      // back into 0xFFFFFFFF. An absent property leaves the result empty, which differs from
      // desktop 0.
      if (count == 1) value = static_cast<std::uint32_t>(*reinterpret_cast<long*>(data));
      XFree(data);
    }
    return value;
  }

  // Every property with its raw value.
  std::map<std::string, std::string> properties(::Window window) {
    sync_qt();
    std::map<std::string, std::string> all;
    int n = 0;
    Atom* atoms = XListProperties(display_.get(), window, &n);
    for (int i = 0; i < n; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long remaining = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_.get(), window, atoms[i], 0, 65536, False, AnyPropertyType, &type,
                         &format, &count, &remaining, &data);
      // The byte length depends on how Xlib stores the items: four items of format 32 take 4 * 8 =
      // 32 bytes where long has 8, while four of format 8 take 4.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      char* name = XGetAtomName(display_.get(), atoms[i]);
      all[name] = data == nullptr ? "" : std::string(reinterpret_cast<char*>(data), count * unit);
      XFree(name);
      if (data != nullptr) XFree(data);
    }
    if (atoms != nullptr) XFree(atoms);
    return all;
  }

  bool viewable(::Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_.get(), window, &attributes);
    // IsViewable requires the window and its ancestors to be mapped.
    return attributes.map_state == IsViewable;
  }

  // _NET_WM_STATE messages for `window` seen on the root: {action, first, second, source}.
  std::vector<std::vector<long>> state_messages(::Window window) {
    std::vector<std::vector<long>> found;
    sync_qt();
    // After Qt's requests have reached the server, this round trip brings the resulting events
    // into the local queue, where XPending finds them.
    XSync(display_.get(), False);
    while (XPending(display_.get()) > 0) {
      XEvent e;
      XNextEvent(display_.get(), &e);
      // The message is delivered through the root, but its window field names the window it is
      // about. Events that do not match are dropped, so each call empties the queue and reports a
      // message once; callers also use that to discard old ones.
      if (e.type == ClientMessage && e.xclient.window == window &&
          e.xclient.message_type == atom("_NET_WM_STATE")) {
        const auto& l = e.xclient.data.l;
        found.push_back({l[0], l[1], l[2], l[3]});
      }
    }
    return found;
  }

 private:
  DisplayPtr display_;
};

// Listed in alphabetical order, because states() returns sorted names and the comparison is exact.
const Lines kPanelStates = {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_PAGER",
                            "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_STICKY"};

bool has(const Lines& states, const char* state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

TEST(X11WindowStates, UnmappedWindowsCarryThemInTheProperty) {
  Observer x;
  TestWindow w("dashboard");
  // Asking for the id makes Qt create the native window without mapping it, which is the state
  // this test needs.
  const ::Window id = w.xid();
  // A state that is not ours stays.
  const Atom modal = x.atom("_NET_WM_STATE_MODAL");
  XChangeProperty(x.display(), id, x.atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&modal), 1);
  // The foreign state must be on the server before the facility reads the property over another
  // connection.
  XSync(x.display(), False);

  auto states = make_x11_window_states();
  ASSERT_TRUE(states->set_taskbar_visible(w, false).ok());
  EXPECT_EQ(x.states(id), (Lines{"_NET_WM_STATE_MODAL", "_NET_WM_STATE_SKIP_PAGER",
                                 "_NET_WM_STATE_SKIP_TASKBAR"}));
  ASSERT_TRUE(states->set_taskbar_visible(w, true).ok());
  EXPECT_EQ(x.states(id), (Lines{"_NET_WM_STATE_MODAL"}));
  ASSERT_TRUE(states->set_always_on_top(w, true).ok());
  EXPECT_EQ(x.states(id), (Lines{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_MODAL"}));
  // No window manager looks after a window that is not mapped yet, so the property is edited
  // directly and no request may be sent.
  EXPECT_TRUE(x.state_messages(id).empty());
}

TEST(X11WindowStates, MappedWindowsAskTheWindowManagerAndGetThemBackAtTheNextShow) {
  Observer x;
  TestWindow w("dashboard");
  (void)w.show();
  const ::Window id = w.xid();
  ASSERT_TRUE(pump_until([&] { return x.viewable(id); }));
  (void)x.state_messages(id);

  auto states = make_x11_window_states();
  ASSERT_TRUE(states->set_taskbar_visible(w, false).ok());
  const long skip_taskbar = static_cast<long>(x.atom("_NET_WM_STATE_SKIP_TASKBAR"));
  const long skip_pager = static_cast<long>(x.atom("_NET_WM_STATE_SKIP_PAGER"));
  std::vector<std::vector<long>> messages;
  ASSERT_TRUE(pump_until([&] {
    // Reading the messages also removes them from the queue, so each pass has to add what it found
    // to the list.
    auto more = x.state_messages(id);
    messages.insert(messages.end(), more.begin(), more.end());
    return !messages.empty();
  }));
  // By the EWMH convention the leading 1 means add and the trailing 1 marks a normal application
  // as the source. Both states travel in one message.
  EXPECT_EQ(messages, (std::vector<std::vector<long>>{{1, skip_taskbar, skip_pager, 1}}));
  // The property of a mapped window is the window manager's to change.
  EXPECT_FALSE(has(x.states(id), "_NET_WM_STATE_SKIP_TASKBAR"));

  // Withdrawn, the window loses its states (as a window manager drops them); shown again, it
  // carries them from the start.
  (void)w.hide();
  ASSERT_TRUE(pump_until([&] { return !x.viewable(id); }));
  // The test does the window manager's part here. Waiting for the window to be unmapped first
  // keeps the deletion from racing with the hide.
  XDeleteProperty(x.display(), id, x.atom("_NET_WM_STATE"));
  XSync(x.display(), False);
  (void)w.show();
  ASSERT_TRUE(pump_until([&] { return x.viewable(id); }));
  // Nothing called set_taskbar_visible between the hide and this show, so the states were
  // remembered and written again for the new mapping.
  EXPECT_EQ(x.states(id), (Lines{"_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_SKIP_TASKBAR"}));

  // The predicate below stops as soon as the list is not empty, so the earlier message would end
  // the wait at once.
  messages.clear();
  (void)x.state_messages(id);
  ASSERT_TRUE(states->set_taskbar_visible(w, true).ok());
  ASSERT_TRUE(pump_until([&] {
    auto more = x.state_messages(id);
    messages.insert(messages.end(), more.begin(), more.end());
    return !messages.empty();
  }));
  // The leading 0 means remove; otherwise the message matches the one that added the states.
  EXPECT_EQ(messages, (std::vector<std::vector<long>>{{0, skip_taskbar, skip_pager, 1}}));
}

TEST(X11WindowStates, PanelAlwaysOnTopCanBeTurnedOffAndStaysOff) {
  Observer x;
  TestWindow panel("main");
  ASSERT_TRUE(make_x11_panel()->make_panel(panel).ok());
  const ::Window id = panel.xid();
  EXPECT_EQ(x.states(id), kPanelStates);
  // In EWMH this desktop number means that the window appears on all desktops.
  EXPECT_EQ(x.desktop(id), 0xFFFFFFFFU);

  auto states = make_x11_window_states();
  // The panel is not mapped yet, so this edits the property, and the show that follows must
  // respect the result.
  ASSERT_TRUE(states->set_always_on_top(panel, false).ok());
  (void)panel.show();
  ASSERT_TRUE(pump_until([&] { return x.viewable(id); }));
  // Qt does not put ABOVE back when it maps the window.
  EXPECT_EQ(x.states(id), (Lines{"_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_SKIP_TASKBAR",
                                 "_NET_WM_STATE_STICKY"}));
  EXPECT_EQ(x.desktop(id), 0xFFFFFFFFU);

  (void)x.state_messages(id);
  ASSERT_TRUE(states->set_always_on_top(panel, true).ok());
  std::vector<std::vector<long>> messages;
  ASSERT_TRUE(pump_until([&] {
    auto more = x.state_messages(id);
    messages.insert(messages.end(), more.begin(), more.end());
    return !messages.empty();
  }));
  // Now that the panel is mapped, the change is a request again. Only one state is involved, so
  // the second slot is 0.
  EXPECT_EQ(messages, (std::vector<std::vector<long>>{
                          {1, static_cast<long>(x.atom("_NET_WM_STATE_ABOVE")), 0, 1}}));
}

TEST(X11WindowStates, CaptureProtectionIsRefusedAndChangesNothing) {
  Observer x;
  TestWindows windows;
  TestWindow& panel = windows.add("main");
  TestWindow& dashboard = windows.add("dashboard");
  ASSERT_TRUE(make_x11_panel()->make_panel(panel).ok());
  (void)dashboard.xid();
  // Snapshots of every property in raw form, so that a refused call which still touched something
  // would show up below.
  const auto panel_before = x.properties(panel.xid());
  const auto dashboard_before = x.properties(dashboard.xid());

  auto states = make_x11_window_states();
  EXPECT_EQ(states->set_content_protected(panel, true).error(), kNoCaptureProtection);
  // Going through the shared function checks the prefix it puts before the facility's own text.
  const Status s = shortcuts::set_content_protected(windows, *states, true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Failed to set content protected: capture protection is not available on this "
            "platform: X11 lets every application read the screen");
  EXPECT_EQ(x.properties(panel.xid()), panel_before);
  EXPECT_EQ(x.properties(dashboard.xid()), dashboard_before);

  // Switching protection off is accepted, since the windows are already unprotected and nothing
  // has to change.
  EXPECT_TRUE(shortcuts::set_content_protected(windows, *states, false).ok());
  EXPECT_EQ(x.properties(panel.xid()), panel_before);
}

TEST(X11WindowStates, AppIconVisibilityOnThePanelAndTheDashboard) {
  Observer x;
  TestWindows windows;
  TestWindow& panel = windows.add("main");
  TestWindow& dashboard = windows.add("dashboard");
  ASSERT_TRUE(make_x11_panel()->make_panel(panel).ok());
  (void)dashboard.xid();
  auto states = make_x11_window_states();
  const shortcuts::Log log = [](const std::string&) {};

  ASSERT_TRUE(shortcuts::set_app_icon_visibility(windows, *states, false, log).ok());
  // The panel already stays out of the taskbar and pager, so hiding the icon changes only the
  // dashboard.
  EXPECT_EQ(x.states(panel.xid()), kPanelStates);
  EXPECT_EQ(x.states(dashboard.xid()),
            (Lines{"_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_SKIP_TASKBAR"}));

  ASSERT_TRUE(shortcuts::set_app_icon_visibility(windows, *states, true, log).ok());
  // Showing the icon again must not bring the panel into the taskbar; only the dashboard loses its
  // two states.
  EXPECT_EQ(x.states(panel.xid()), kPanelStates);
  EXPECT_TRUE(x.states(dashboard.xid()).empty());
}

}  // namespace
}  // namespace ostrel::platform::x11

int main(int argc, char** argv) {
  // Qt chooses its platform plugin while QApplication is constructed, so this must come first. The
  // tests need real X windows, which the xcb plugin provides.
  qputenv("QT_QPA_PLATFORM", "xcb");
  // Must exist before any test creates a widget or runs the event loop.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
