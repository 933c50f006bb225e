#pragma once
// Small desktop services the UI reaches through the bus: opening links outside, writing the
// clipboard (and keeping and restoring it around a dictation), dragging a frameless window,
// quitting. Thread rule: main thread only.

#include <string>

#include "lib/result.h"

namespace ostrel::facilities {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Only http, https, mailto and tel addresses are handed to the system.
  virtual Status open_url(const std::string& url) = 0;
  virtual Status write_clipboard_text(const std::string& text) = 0;
  // Copies everything the clipboard holds now (text, images, every other format) so a
  // dictation can put it back after pasting. Replaces an earlier kept copy.
  virtual Status keep_clipboard() { return fail("Keeping the clipboard is not supported"); }
  // Puts the kept copy back, but only while the clipboard still holds `expected_text` as this
  // process wrote it: once anything else was copied meanwhile it is left alone. Answers whether
  // it was put back; the kept copy is dropped either way.
  virtual Result<bool> restore_clipboard(const std::string& expected_text) {
    (void)expected_text;
    return fail("Restoring the clipboard is not supported");
  }
  virtual Status start_window_drag(const std::string& label) = 0;
  // Asks the event loop to end with this status.
  virtual void exit(int status) = 0;
};

}  // namespace ostrel::facilities
