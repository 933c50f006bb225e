#pragma once
// The screen-capture facility: lists the displays and photographs one of them at its full pixel
// resolution. The platform's implementation is chosen in src/platform.
// Thread rule: every member may be called from any thread; implementations serialise inside.

#include <vector>

#include "capture/picture.h"
#include "lib/result.h"

namespace ostrel::capture {

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Ok when this session lets the application read the screen, else why not.
  virtual Status available() = 0;
  // In a stable order; "index" of a display means its position in this list.
  virtual Result<std::vector<DisplayInfo>> displays() = 0;
  virtual Result<MonitorInfo> photograph(const DisplayInfo& display) = 0;
};

}  // namespace ostrel::capture
