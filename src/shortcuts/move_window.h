#pragma once
// Moving the overlay panel by held keys and by command. Positions are physical pixels.
// Thread rule: main thread only. A move task is a QTimer on the event loop; its stop flag lives
// in MoveWindowState, which is locked only to look up, insert or remove one entry; the task
// reads its flag without the lock. The panel is not kept on screen.

#include <QObject>
#include <cstdint>
#include <string>

#include "lib/result.h"
#include "lib/shared_state.h"
#include "shortcuts/log.h"
#include "window/window.h"

namespace ostrel::shortcuts {

inline constexpr std::int32_t kMoveStepPx = 12;
inline constexpr int kMovePeriodMs = 16;

// Offset of one step for "up", "down", "left" or "right" (case-sensitive); false otherwise.
bool move_offset(const std::string& direction, std::int32_t step_px, std::int32_t& dx_px,
                 std::int32_t& dy_px);

// One step of a move task (handle_move_window). Failures are written to `log` and the task goes
// on with its next step.
void handle_move_window(window::WindowManager& windows, const std::string& direction,
                        const Log& log);

// The move_window command: one move by `step_px`; a negative step moves the other way.
Status move_window(window::WindowManager& windows, const std::string& direction,
                   std::int32_t step_px);

class MoveTasks {
 public:
  MoveTasks(MoveWindowState& state, window::WindowManager& windows, Log log);
  MoveTasks(const MoveTasks&) = delete;
  MoveTasks& operator=(const MoveTasks&) = delete;

  // start_move_window: the first step at once, then one every kMovePeriodMs until stopped.
  // Does nothing while a task for the direction runs (key repeat).
  void start(const std::string& direction);
  // stop_move_window: sets the direction's flag; no step is made after it.
  void stop(const std::string& direction);
  // Every direction (update_shortcuts).
  void stop_all();

 private:
  MoveWindowState& state_;
  window::WindowManager& windows_;
  Log log_;
  QObject timers_;  // parent of the running tasks' timers
};

}  // namespace ostrel::shortcuts
