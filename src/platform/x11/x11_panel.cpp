#include "platform/x11/x11_panel.h"

#include <QWidget>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_window_hints.h"

namespace ostrel::platform::x11 {
namespace {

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

}  // namespace ostrel::platform::x11
