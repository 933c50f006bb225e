#pragma once
// Global shortcuts on X11: passive key grabs on the root window, made on an X connection of our
// own that the event loop watches. Thread rule: main thread only (QSocketNotifier).

#include <QObject>
#include <map>
#include <memory>

#include "lib/result.h"
#include "platform/x11/x11_display.h"
#include "shortcuts/global_shortcuts.h"

class QSocketNotifier;
class QTimer;

namespace ostrel::platform::x11 {

class X11GlobalShortcuts final : public shortcuts::GlobalShortcuts {
 public:
  // Fails when the X display cannot be opened.
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(shortcuts::ShortcutHandler handler);
  ~X11GlobalShortcuts() override;
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  // Grabs the combination with every NumLock / CapsLock state; a combination another client
  // holds fails (BadAccess, caught synchronously).
  Status register_shortcut(const shortcuts::Accelerator& accelerator) override;
  Status unregister_shortcut(const shortcuts::Accelerator& accelerator) override;

  // Repeated presses swallowed so far (held keys); tests use it to see that repeat happened.
  [[nodiscard]] int repeats_swallowed() const { return repeats_swallowed_; }

 private:
  struct Grab {
    KeyCode keycode = 0;         // 0: no key of the current keymap produces it
    unsigned int modifiers = 0;  // X modifier mask, without the lock bits
  };
  struct Masks {
    unsigned int alt = 0;
    unsigned int super = 0;
    unsigned int num_lock = 0;
  };

  X11GlobalShortcuts(DisplayPtr display, shortcuts::ShortcutHandler handler);

  [[nodiscard]] Grab grab_for(const shortcuts::Accelerator& accelerator) const;
  // XGrabKey for every lock combination; the first X error, or 0.
  int grab(const Grab& grab);
  void ungrab(const Grab& grab);
  void process_events();
  void drain_later();
  void on_key(const XKeyEvent& event, bool press);
  void refresh_keymap();
  // Releases that happened where we could not see them (the grab ended while keys were held).
  void check_held_keys();

  DisplayPtr display_;
  ::Window root_ = 0;
  Masks masks_;
  bool detectable_repeat_ = false;
  shortcuts::ShortcutHandler handler_;
  std::map<shortcuts::Accelerator, Grab> grabs_;
  std::map<KeyCode, shortcuts::Accelerator> held_;  // pressed, release not yet delivered
  int repeats_swallowed_ = 0;
  bool processing_ = false;
  QObject context_;  // parent of the notifier and timers below
  QSocketNotifier* notifier_ = nullptr;
  QTimer* held_check_ = nullptr;
};

}  // namespace ostrel::platform::x11
