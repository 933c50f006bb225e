#include "platform/x11/x11_hotkeys.h"

#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/x11/x11_error_trap.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

using shortcuts::Accelerator;
using shortcuts::Key;
using shortcuts::KeyState;

constexpr int kKeyPressEvent = 2;
constexpr int kKeyReleaseEvent = 3;
constexpr int kHeldCheckPeriodMs = 50;
constexpr unsigned int kModifierBits =
    ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

KeySym keysym_of(Key key) {
  const auto index = static_cast<int>(key);
  if (key <= Key::z) return XK_a + index;
  if (key <= Key::digit9) return XK_0 + (index - static_cast<int>(Key::digit0));
  if (key <= Key::f12) return XK_F1 + (index - static_cast<int>(Key::f1));
  switch (key) {
    case Key::space:
      return XK_space;
    case Key::enter:
      return XK_Return;
    case Key::tab:
      return XK_Tab;
    case Key::backspace:
      return XK_BackSpace;
    case Key::del:
      return XK_Delete;
    case Key::escape:
      return XK_Escape;
    case Key::up:
      return XK_Up;
    case Key::down:
      return XK_Down;
    case Key::left:
      return XK_Left;
    case Key::right:
      return XK_Right;
    case Key::backslash:
      return XK_backslash;
    case Key::slash:
      return XK_slash;
    case Key::comma:
      return XK_comma;
    case Key::period:
      return XK_period;
    case Key::minus:
      return XK_minus;
    case Key::equal:
      return XK_equal;
    case Key::plus:
      return XK_plus;
    case Key::bracketleft:
      return XK_bracketleft;
    case Key::bracketright:
      return XK_bracketright;
    case Key::semicolon:
      return XK_semicolon;
    case Key::quote:
      return XK_apostrophe;
    case Key::grave:
      return XK_grave;
    default:
      return NoSymbol;
  }
}

// NumLock, Alt and Super sit on whichever Mod1-Mod5 bit the keymap gives them.
struct FoundMasks {
  unsigned int alt = 0;
  unsigned int super = 0;
  unsigned int num_lock = 0;
};

FoundMasks lookup_masks(Display* display) {
  FoundMasks found;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map != nullptr) {
    for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1..Mod5
      const unsigned int mask = 1U << static_cast<unsigned int>(modifier);
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        if (sym == XK_Num_Lock && found.num_lock == 0) found.num_lock = mask;
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && found.alt == 0) found.alt = mask;
        if ((sym == XK_Super_L || sym == XK_Super_R) && found.super == 0) found.super = mask;
      }
    }
    XFreeModifiermap(map);
  }
  if (found.alt == 0) found.alt = Mod1Mask;
  if (found.super == 0) found.super = Mod4Mask;
  return found;
}

}  // namespace

Result<std::unique_ptr<X11GlobalShortcuts>> X11GlobalShortcuts::open(
    shortcuts::ShortcutHandler handler) {
  DisplayPtr display = open_display();
  if (!display) return fail("cannot open X display \"" + display_name() + "\"");
  return std::unique_ptr<X11GlobalShortcuts>(
      new X11GlobalShortcuts(std::move(display), std::move(handler)));
}

X11GlobalShortcuts::X11GlobalShortcuts(DisplayPtr display, shortcuts::ShortcutHandler handler)
    : display_(std::move(display)), handler_(std::move(handler)) {
  Display* d = display_.get();
  root_ = DefaultRootWindow(d);
  const FoundMasks found = lookup_masks(d);
  masks_ = {found.alt, found.super, found.num_lock};

  // Held keys then repeat as presses only, with no release in between.
  int supported = 0;
  XkbSetDetectableAutoRepeat(d, 1, &supported);
  detectable_repeat_ = supported != 0;

  // NOLINTBEGIN(cppcoreguidelines-owning-memory): children of context_, deleted with it
  notifier_ = new QSocketNotifier(ConnectionNumber(d), QSocketNotifier::Read, &context_);
  QObject::connect(notifier_, &QSocketNotifier::activated, &context_, [this] { process_events(); });
  held_check_ = new QTimer(&context_);
  // NOLINTEND(cppcoreguidelines-owning-memory)
  held_check_->setInterval(kHeldCheckPeriodMs);
  QObject::connect(held_check_, &QTimer::timeout, &context_, [this] { check_held_keys(); });
  XFlush(d);
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  ErrorTrap trap(display_.get());
  for (const auto& [accelerator, g] : grabs_) {
    if (g.keycode != 0) ungrab(g);
  }
}

X11GlobalShortcuts::Grab X11GlobalShortcuts::grab_for(const Accelerator& accelerator) const {
  Grab g;
  const KeySym sym = keysym_of(accelerator.key);
  g.keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_.get(), sym);
  if ((accelerator.modifiers & shortcuts::kShift) != 0) g.modifiers |= ShiftMask;
  if ((accelerator.modifiers & shortcuts::kControl) != 0) g.modifiers |= ControlMask;
  if ((accelerator.modifiers & shortcuts::kAlt) != 0) g.modifiers |= masks_.alt;
  if ((accelerator.modifiers & shortcuts::kSuper) != 0) g.modifiers |= masks_.super;
  return g;
}

namespace {

// The lock states a grab must also cover, so that NumLock or CapsLock being on changes nothing.
std::vector<unsigned int> lock_variants(unsigned int num_lock) {
  std::vector<unsigned int> variants = {0, LockMask};
  if (num_lock != 0) {
    variants.push_back(num_lock);
    variants.push_back(num_lock | LockMask);
  }
  return variants;
}

}  // namespace

int X11GlobalShortcuts::grab(const Grab& g) {
  ErrorTrap trap(display_.get());
  for (unsigned int locks : lock_variants(masks_.num_lock)) {
    XGrabKey(display_.get(), g.keycode, g.modifiers | locks, root_, False, GrabModeAsync,
             GrabModeAsync);
  }
  return trap.sync();
}

void X11GlobalShortcuts::ungrab(const Grab& g) {
  for (unsigned int locks : lock_variants(masks_.num_lock)) {
    XUngrabKey(display_.get(), g.keycode, g.modifiers | locks, root_);
  }
}

Status X11GlobalShortcuts::register_shortcut(const Accelerator& accelerator) {
  if (grabs_.contains(accelerator)) return fail("the shortcut is already registered");
  const Grab g = grab_for(accelerator);
  if (g.keycode == 0) {
    return fail("no key of the current keyboard layout produces \"" +
                std::string(shortcuts::key_name(accelerator.key)) + "\"");
  }
  for (const auto& [other, existing] : grabs_) {
    if (existing.keycode == g.keycode && existing.modifiers == g.modifiers) {
      return fail("the same keys are already registered as " + shortcuts::to_text(other));
    }
  }
  const int error = grab(g);
  drain_later();
  if (error != 0) {
    // Some lock variants may have been granted before the refusal.
    ErrorTrap trap(display_.get());
    ungrab(g);
    if (error == BadAccess) {
      return fail("the key combination is already grabbed by another application");
    }
    return fail("the X server refused the key grab (error " + std::to_string(error) + ")");
  }
  grabs_.emplace(accelerator, g);
  return {};
}

Status X11GlobalShortcuts::unregister_shortcut(const Accelerator& accelerator) {
  auto it = grabs_.find(accelerator);
  if (it == grabs_.end()) return fail("the shortcut is not registered");
  if (it->second.keycode != 0) {
    ErrorTrap trap(display_.get());
    ungrab(it->second);
  }
  std::erase_if(held_, [&accelerator](const auto& entry) { return entry.second == accelerator; });
  grabs_.erase(it);
  drain_later();
  return {};
}

// Round trips may have read events into Xlib's queue, where the socket notifier cannot see
// them; the handler must not run inside register / unregister either.
void X11GlobalShortcuts::drain_later() {
  QTimer::singleShot(0, &context_, [this] { process_events(); });
}

void X11GlobalShortcuts::process_events() {
  if (processing_) return;  // a nested event loop inside the handler
  processing_ = true;
  Display* d = display_.get();
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == kKeyPressEvent) {
      on_key(event.xkey, true);
    } else if (event.type == kKeyReleaseEvent) {
      // Without detectable repeat a held key shows as release + press with one time stamp.
      if (!detectable_repeat_ && XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type == kKeyPressEvent && next.xkey.keycode == event.xkey.keycode &&
            next.xkey.time == event.xkey.time) {
          XNextEvent(d, &next);
          if (held_.contains(static_cast<KeyCode>(event.xkey.keycode))) ++repeats_swallowed_;
          continue;
        }
      }
      on_key(event.xkey, false);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) refresh_keymap();
    }
  }
  processing_ = false;
}

void X11GlobalShortcuts::on_key(const XKeyEvent& event, bool press) {
  const auto keycode = static_cast<KeyCode>(event.keycode);
  if (!press) {
    auto it = held_.find(keycode);
    if (it == held_.end()) return;
    const Accelerator accelerator = it->second;
    held_.erase(it);
    if (held_.empty()) held_check_->stop();
    handler_(accelerator, KeyState::released);
    return;
  }
  if (held_.contains(keycode)) {
    ++repeats_swallowed_;
    return;
  }
  const unsigned int state = event.state & kModifierBits & ~(masks_.num_lock | LockMask);
  for (const auto& [accelerator, g] : grabs_) {
    if (g.keycode == keycode && g.modifiers == state) {
      held_.emplace(keycode, accelerator);
      held_check_->start();
      handler_(accelerator, KeyState::pressed);
      return;
    }
  }
}

void X11GlobalShortcuts::check_held_keys() {
  std::array<char, 32> keys{};
  XQueryKeymap(display_.get(), keys.data());
  std::vector<KeyCode> released;
  for (const auto& [keycode, accelerator] : held_) {
    if ((keys.at(keycode / 8) & (1 << (keycode % 8))) == 0) released.push_back(keycode);
  }
  for (KeyCode keycode : released) {
    auto it = held_.find(keycode);
    if (it == held_.end()) continue;  // the handler unregistered it
    const Accelerator accelerator = it->second;
    held_.erase(it);
    handler_(accelerator, KeyState::released);
  }
  if (held_.empty()) held_check_->stop();
  process_events();
}

void X11GlobalShortcuts::refresh_keymap() {
  {
    ErrorTrap trap(display_.get());
    for (const auto& [accelerator, g] : grabs_) {
      if (g.keycode != 0) ungrab(g);
    }
  }
  const FoundMasks found = lookup_masks(display_.get());
  masks_ = {found.alt, found.super, found.num_lock};
  for (auto& [accelerator, g] : grabs_) {
    g = grab_for(accelerator);
    if (g.keycode == 0) continue;  // tried again at the next keymap change
    if (grab(g) != 0) {
      ErrorTrap trap(display_.get());
      ungrab(g);
      g.keycode = 0;
      std::fprintf(stderr, "Global shortcut %s lost after a keyboard mapping change\n",
                   shortcuts::to_text(accelerator).c_str());
    }
  }
}

}  // namespace ostrel::platform::x11
