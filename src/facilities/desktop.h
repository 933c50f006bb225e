#pragma once
// Small desktop services the UI reaches through the bus: opening links outside, writing the
// clipboard, dragging a frameless window, quitting. Thread rule: main thread only.

#include <string>

#include "lib/result.h"

namespace ostrel::facilities {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Only http, https, mailto and tel addresses are handed to the system.
  virtual Status open_url(const std::string& url) = 0;
  virtual Status write_clipboard_text(const std::string& text) = 0;
  virtual Status start_window_drag(const std::string& label) = 0;
  // Asks the event loop to end with this status.
  virtual void exit(int status) = 0;
};

}  // namespace ostrel::facilities
