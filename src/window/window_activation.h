#pragma once
// Gives a shown window the input focus on behalf of the user's own action (a global shortcut,
// a command from a page). The toolkit's request carries the time of the last event the toolkit
// saw; once another client has taken the focus after that, the window system ignores it.
// One implementation per platform, chosen in src/platform.
// Thread rule: main thread only.

#include "lib/result.h"

class QWidget;

namespace ostrel::window {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // `widget` is shown; the focus moves to it now, or as soon as the window system maps it.
  virtual Status activate(QWidget& widget) = 0;
};

}  // namespace ostrel::window
