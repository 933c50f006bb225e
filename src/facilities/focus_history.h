#pragma once
// Which window had the keyboard focus before one of ours took it, so that a paste keystroke can
// go to the application the user works in: a click on the bar's dictation button focuses the
// bar, and the later paste would land there. One implementation per platform, chosen in
// src/platform.
// Thread rule: main thread only.

namespace ostrel::facilities {

enum class FocusReturn {
  returned,            // the remembered window has the focus now
  nothing_remembered,  // no window of another application had the focus since start-up
  window_gone,         // the remembered window was closed (or can no longer be focused)
  not_in_time,         // asked for, but the focus had not arrived when the wait ran out
};

class FocusHistory {
 public:
  virtual ~FocusHistory() = default;
  // Whether one of this application's windows holds the keyboard focus now.
  virtual bool ours_focused() = 0;
  // Gives the focus back to the last focused top-level window of another application and waits,
  // for a bounded time, until it has it.
  virtual FocusReturn return_focus() = 0;
};

inline const char* to_text(FocusReturn outcome) {
  switch (outcome) {
    case FocusReturn::returned:
      return "returned";
    case FocusReturn::nothing_remembered:
      return "no earlier window";
    case FocusReturn::window_gone:
      return "the earlier window is gone";
    case FocusReturn::not_in_time:
      return "the earlier window did not take the focus in time";
  }
  return "unknown";
}

}  // namespace ostrel::facilities
