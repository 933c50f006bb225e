#include "shortcuts/move_window.h"

#include <QTimer>
#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "lib/app_config.h"
#include "shortcuts/recovering_lock.h"

namespace ostrel::shortcuts {
namespace {

window::Window* panel_of(window::WindowManager& windows) {
  return windows.find(std::string(config::kMainLabel));
}

// A step far past the edge must not overflow.
std::int32_t add_clamped(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

bool move_offset(const std::string& direction, std::int32_t step_px, std::int32_t& dx_px,
                 std::int32_t& dy_px) {
  // Negating INT32_MIN would overflow.
  const std::int32_t back = step_px == std::numeric_limits<std::int32_t>::min()
                                ? std::numeric_limits<std::int32_t>::max()
                                : -step_px;
  dx_px = 0;
  dy_px = 0;
  if (direction == "up") {
    dy_px = back;
  } else if (direction == "down") {
    dy_px = step_px;
  } else if (direction == "left") {
    dx_px = back;
  } else if (direction == "right") {
    dx_px = step_px;
  } else {
    return false;
  }
  return true;
}

void handle_move_window(window::WindowManager& windows, const std::string& direction,
                        const Log& log) {
  window::Window* panel = panel_of(windows);
  if (panel == nullptr) {
    log("Main window not found");
    return;
  }
  auto position = panel->outer_position();
  if (!position.ok()) {
    log("Failed to get window position: " + position.error());
    return;
  }
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  if (!move_offset(direction, kMoveStepPx, dx, dy)) {
    log("Invalid direction: " + direction);
    return;
  }
  const window::PhysicalPosition target{add_clamped(position->x, dx), add_clamped(position->y, dy)};
  if (auto s = panel->set_outer_position(target); !s) {
    log("Failed to set window position: " + s.error());
  }
}

Status move_window(window::WindowManager& windows, const std::string& direction,
                   std::int32_t step_px) {
  window::Window* panel = panel_of(windows);
  if (panel == nullptr) return fail("Main window not found");
  auto position = panel->outer_position();
  if (!position.ok()) return fail("Failed to get window position: " + position.error());
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  if (!move_offset(direction, step_px, dx, dy)) return fail("Invalid direction: " + direction);
  const window::PhysicalPosition target{add_clamped(position->x, dx), add_clamped(position->y, dy)};
  return with_prefix(panel->set_outer_position(target), "Failed to set window position: ");
}

MoveTasks::MoveTasks(MoveWindowState& state, window::WindowManager& windows, Log log)
    : state_(state), windows_(windows), log_(std::move(log)) {}

void MoveTasks::start(const std::string& direction) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    RecoveringLock lock(state_, "start_move_window", nullptr);
    if (state_.stop_flags.contains(direction)) return;
    state_.stop_flags.emplace(direction, flag);
  }

  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of timers_, deletes itself on stop
  auto* timer = new QTimer(&timers_);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(kMovePeriodMs);
  QObject::connect(timer, &QTimer::timeout, timer, [this, timer, flag, direction] {
    if (flag->load()) {
      timer->stop();
      timer->deleteLater();
      return;
    }
    handle_move_window(windows_, direction, log_);
  });
  handle_move_window(windows_, direction, log_);
  timer->start();
}

void MoveTasks::stop(const std::string& direction) {
  RecoveringLock lock(state_, "stop_move_window", nullptr);
  auto it = state_.stop_flags.find(direction);
  if (it == state_.stop_flags.end()) return;
  it->second->store(true);
  state_.stop_flags.erase(it);
}

void MoveTasks::stop_all() {
  RecoveringLock lock(state_, "stop_all_moves", nullptr);
  for (auto& [direction, flag] : state_.stop_flags) flag->store(true);
  state_.stop_flags.clear();
}

}  // namespace ostrel::shortcuts
