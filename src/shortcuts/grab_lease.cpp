#include "shortcuts/grab_lease.h"

namespace ostrel::shortcuts {

GrabLease::GrabLease(Registry& registry, std::chrono::milliseconds lease_ms) : registry_(registry) {
  timer_.setSingleShot(true);
  timer_.setInterval(lease_ms);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // Failures were reported by event and logged by the registry.
    (void)registry_.resume_grabs();
  });
}

void GrabLease::suspend() {
  registry_.suspend_grabs();
  timer_.start();
}

Status GrabLease::resume() {
  timer_.stop();
  return registry_.resume_grabs();
}

}  // namespace ostrel::shortcuts
