#include "platform/x11/x11_panel.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/x11/x11_display.h"

namespace ostrel::platform::x11 {
namespace {

// Merges the panel's states into _NET_WM_STATE of an unmapped window; Qt merges its own states
// with what it finds when it maps the window.
void apply_panel_hints(Display* display, ::Window window) {
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  const Atom net_wm_state = atom("_NET_WM_STATE");
  std::vector<Atom> states = {atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER"),
                              atom("_NET_WM_STATE_STICKY"), atom("_NET_WM_STATE_ABOVE")};

  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                         &count, &remaining, &data) == kXSuccess &&
      data != nullptr) {
    if (format == 32) {
      const auto* existing = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        if (std::find(states.begin(), states.end(), existing[i]) == states.end()) {
          states.push_back(existing[i]);
        }
      }
    }
    XFree(data);
  }
  XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()),
                  static_cast<int>(states.size()));

  // Every workspace.
  const unsigned long all_desktops = 0xFFFFFFFFUL;
  XChangeProperty(display, window, atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&all_desktops), 1);
  XFlush(display);
}

// Window managers drop _NET_WM_STATE when a window is withdrawn, so the hints go on again
// before every show.
class PanelHints final : public QObject {
 public:
  explicit PanelHints(QWidget& widget) : QObject(&widget), widget_(widget) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &widget_ && event->type() == QEvent::Show) apply();
    return false;
  }

  void apply() {
    Display* display = qt_display();
    if (display != nullptr) apply_panel_hints(display, static_cast<::Window>(widget_.winId()));
  }

 private:
  QWidget& widget_;
};

class X11Panel final : public window::PanelPlatform {
 public:
  Status make_panel(QWidget& widget) override {
    if (qt_display() == nullptr) return fail("the panel needs an X11 session");
    widget.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setAutoFillBackground(false);
    auto* hints = new PanelHints(widget);  // owned by the widget
    widget.installEventFilter(hints);
    hints->apply();
    return {};
  }
};

}  // namespace

std::unique_ptr<window::PanelPlatform> make_x11_panel() { return std::make_unique<X11Panel>(); }

}  // namespace ostrel::platform::x11
