#include "platform/x11/x11_panel.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_window_hints.h"

namespace ostrel::platform::x11 {
namespace {

// Marks the panel's widget, so that the focus code can tell the bar from the other windows.
constexpr const char* kPanelProperty = "ostrel_panel";

class X11Panel final : public window::PanelPlatform {
 public:
  Status make_panel(QWidget& widget) override {
    if (qt_display() == nullptr) return fail("the panel needs an X11 session");
    // No Qt::WindowStaysOnTopHint: Qt would put _NET_WM_STATE_ABOVE back at every show, and
    // set_always_on_top must be able to turn it off. The hints below keep it instead.
    widget.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setAutoFillBackground(false);
    widget.setProperty(kPanelProperty, true);
    // Out of the taskbar and pager, on every workspace, above other windows.
    WindowHints& hints = WindowHints::of(widget);
    hints.set_all_desktops();
    return hints.set_states({"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                             "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"},
                            true);
  }
};

}  // namespace

std::unique_ptr<window::PanelPlatform> make_x11_panel() { return std::make_unique<X11Panel>(); }

bool is_panel_window(unsigned long window) {
  if (window == 0) return false;
  // Without a QApplication there are no widgets, and no panel.
  const QWidgetList widgets = QApplication::topLevelWidgets();
  return std::ranges::any_of(widgets, [window](const QWidget* widget) {
    return widget->property(kPanelProperty).toBool() && widget->internalWinId() == window;
  });
}

}  // namespace ostrel::platform::x11
