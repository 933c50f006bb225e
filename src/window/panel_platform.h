#pragma once
// Turns a window into the overlay panel: frameless, translucent, above other windows, on every
// workspace, out of the taskbar and pager, shown without taking the focus (a click still
// focuses it). One implementation per platform, chosen in src/platform.
// Thread rule: main thread only.

#include "lib/result.h"

class QWidget;

namespace ostrel::window {

class PanelPlatform {
 public:
  virtual ~PanelPlatform() = default;
  // Called before the widget is first shown.
  virtual Status make_panel(QWidget& widget) = 0;
};

}  // namespace ostrel::window
