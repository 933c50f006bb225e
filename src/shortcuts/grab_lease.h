#pragma once
// The shortcut recorder's hold on the global grabs: suspend_shortcuts takes the grabs away for
// a lease the page renews while its recorder is open; resume_shortcuts gives them back. A page
// that reloads, closes or crashes stops renewing, and the grabs come back when the lease runs
// out, so no way of leaving the recorder can leave the shortcuts dead.
// Thread rule: main thread only (a QTimer of the event loop).

#include <QTimer>
#include <chrono>

#include "lib/result.h"
#include "shortcuts/registry.h"

namespace ostrel::shortcuts {

// Long enough for a busy page to renew (it renews every second), short enough that a reloaded
// page gets its shortcuts back at once from the user's point of view.
inline constexpr std::chrono::milliseconds kGrabLeaseMs{3000};

class GrabLease {
 public:
  GrabLease(Registry& registry, std::chrono::milliseconds lease_ms = kGrabLeaseMs);
  GrabLease(const GrabLease&) = delete;
  GrabLease& operator=(const GrabLease&) = delete;

  // Suspends (if not yet) and restarts the lease.
  void suspend();
  // Ends the lease now; the error names grabs that could not be taken back.
  Status resume();
  bool active() const { return timer_.isActive(); }

 private:
  Registry& registry_;
  QTimer timer_;
};

}  // namespace ostrel::shortcuts
