#pragma once
// EWMH window states (_NET_WM_STATE) that a window should carry, kept on the widget and put
// back before every show, because window managers drop the property when a window is withdrawn.
// Thread rule: main thread only; everything goes through Qt's own X connection.

#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.h"
#include "shortcuts/window_states.h"

class QWidget;

namespace ostrel::platform::x11 {

class WindowHints final : public QObject {
  Q_OBJECT

 public:
  // The widget's hints, attached on first use (owned by the widget).
  static WindowHints& of(QWidget& widget);

  // Adds (on) or removes the named states, now and at every later show: a _NET_WM_STATE client
  // message to the root window while the window is mapped, the property while it is not.
  Status set_states(const std::vector<std::string>& names, bool on);
  // Puts the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF), now and at every show.
  void set_all_desktops();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit WindowHints(QWidget& widget);
  // Merges every wanted state into the property of the (unmapped) window.
  Status write_property();

  QWidget& widget_;
  std::map<std::string, bool> wanted_;  // state atom name -> on
  bool all_desktops_ = false;
};

// Always-on-top and taskbar presence through the states above. Capture protection does not
// exist on X11: any client may read the screen, so enabling it fails and changes nothing.
std::unique_ptr<shortcuts::WindowStates> make_x11_window_states();

// The reason set_content_protected(true) gives on X11.
inline constexpr const char* kNoCaptureProtection =
    "capture protection is not available on this platform: X11 lets every application read the "
    "screen";

}  // namespace ostrel::platform::x11
