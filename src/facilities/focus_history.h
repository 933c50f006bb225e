#pragma once
// Which window had the keyboard focus before the bar took it, so that a paste keystroke can go
// to the window the user works in: a click on the bar's dictation button focuses the bar, and
// the later paste would land there. Only the bar: the dashboard is focused to be typed in, and
// dictating into it pastes there. One implementation per platform, chosen in src/platform.
// Thread rule: main thread only.

namespace ostrel::facilities {

enum class FocusReturn {
  returned,            // the remembered window has the focus now
  nothing_remembered,  // no other window had the focus since start-up
  window_gone,         // the remembered window was closed (or can no longer be focused)
  not_in_time,         // asked for, but the focus had not arrived when the wait ran out
};

class FocusHistory {
 public:
  virtual ~FocusHistory() = default;
  // Whether the bar (the overlay panel) holds the keyboard focus now.
  virtual bool bar_focused() = 0;
  // Gives the focus back to the last focused top-level window other than the bar (another
  // application's, or the dashboard) and waits, for a bounded time, until it has it.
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
