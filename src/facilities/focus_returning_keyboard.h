#pragma once
// The paste keystroke for the window the user works in. A global shortcut leaves the focus where
// it was, and the keystroke goes there; a click on the bar has moved the focus to the bar, so it
// goes back to the window that had it first.
// Thread rule: main thread only.
// Header only: the platform library composes it and links below the core library.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "facilities/focus_history.h"
#include "facilities/keyboard.h"

namespace ostrel::facilities {

class FocusReturningKeyboard final : public Keyboard {
 public:
  using Log = std::function<void(const std::string&)>;

  FocusReturningKeyboard(std::unique_ptr<Keyboard> keyboard, std::unique_ptr<FocusHistory> focus,
                         Log log = {})
      : keyboard_(std::move(keyboard)), focus_(std::move(focus)), log_(std::move(log)) {}

  // When the focus could not go back, the keystroke still goes where the focus is: the text is
  // on the clipboard either way.
  Status paste() override {
    if (focus_->bar_focused()) {
      const FocusReturn outcome = focus_->return_focus();
      if (outcome != FocusReturn::returned && log_) {
        log_(std::string("paste: focus not given back: ") + to_text(outcome));
      }
    }
    return keyboard_->paste();
  }

 private:
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<FocusHistory> focus_;
  Log log_;
};

}  // namespace ostrel::facilities
