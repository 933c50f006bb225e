#pragma once
// Keyboard simulation: sends the system paste keystroke to whatever has the keyboard focus.
// Failures carry the facility's name: "<name> init: ..." when it cannot start, "<name>: ..."
// when a key event fails; no further key events are sent after a failure.
// Thread rule: main thread only.

#include "lib/result.h"

namespace ostrel::facilities {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Releases modifiers the user still holds, sends the paste chord, restores the modifiers.
  virtual Status paste() = 0;
};

}  // namespace ostrel::facilities
