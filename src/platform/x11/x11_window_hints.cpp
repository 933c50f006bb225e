#include "platform/x11/x11_window_hints.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

#include "platform/x11/x11_display.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourceApplication = 1;

Atom atom(Display* display, const std::string& name) {
  return XInternAtom(display, name.c_str(), False);
}

bool is_mapped(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state != IsUnmapped;
}

class X11WindowStates final : public shortcuts::WindowStates {
 public:
  Status set_always_on_top(window::Window& window, bool enabled) override {
    QWidget* widget = widget_of(window);
    if (widget == nullptr) return fail("the window has no native window");
    return WindowHints::of(*widget).set_states({"_NET_WM_STATE_ABOVE"}, enabled);
  }

  Status set_content_protected(window::Window& /*window*/, bool enabled) override {
    if (enabled) return fail(kNoCaptureProtection);
    return {};
  }

  Status set_taskbar_visible(window::Window& window, bool visible) override {
    QWidget* widget = widget_of(window);
    if (widget == nullptr) return fail("the window has no native window");
    return WindowHints::of(*widget).set_states(
        {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, !visible);
  }

 private:
  static QWidget* widget_of(window::Window& window) { return dynamic_cast<QWidget*>(&window); }
};

}  // namespace

WindowHints::WindowHints(QWidget& widget) : QObject(&widget), widget_(widget) {
  setObjectName(QStringLiteral("ostrel-window-hints"));
  widget.installEventFilter(this);
}

WindowHints& WindowHints::of(QWidget& widget) {
  if (auto* hints = widget.findChild<WindowHints*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *hints;
  }
  return *new WindowHints(widget);  // owned by the widget
}

Status WindowHints::set_states(const std::vector<std::string>& names, bool on) {
  for (const auto& name : names) wanted_[name] = on;
  Display* display = qt_display();
  if (display == nullptr) return fail("the window system is not X11");
  const auto window = static_cast<::Window>(widget_.winId());
  if (!is_mapped(display, window)) return write_property();

  // A mapped window's states belong to the window manager: ask it, two states per message.
  for (std::size_t i = 0; i < names.size(); i += 2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, "_NET_WM_STATE");
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? kStateAdd : kStateRemove;
    event.xclient.data.l[1] = static_cast<long>(atom(display, names[i]));
    event.xclient.data.l[2] =
        i + 1 < names.size() ? static_cast<long>(atom(display, names[i + 1])) : 0;
    event.xclient.data.l[3] = kSourceApplication;
    if (XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event) == 0) {
      return fail("the X server refused the _NET_WM_STATE message");
    }
  }
  XFlush(display);
  return {};
}

void WindowHints::set_all_desktops() {
  all_desktops_ = true;
  (void)write_property();
}

Status WindowHints::write_property() {
  Display* display = qt_display();
  if (display == nullptr) return fail("the window system is not X11");
  const auto window = static_cast<::Window>(widget_.winId());
  const Atom net_wm_state = atom(display, "_NET_WM_STATE");
  std::vector<Atom> states = read_atoms(display, window, net_wm_state);
  for (const auto& [name, on] : wanted_) {
    const Atom state = atom(display, name);
    const auto it = std::find(states.begin(), states.end(), state);
    if (on && it == states.end()) states.push_back(state);
    if (!on && it != states.end()) states.erase(it);
  }
  XChangeProperty(display, window, net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states.data()),
                  static_cast<int>(states.size()));
  if (all_desktops_) {
    const unsigned long all = 0xFFFFFFFFUL;
    XChangeProperty(display, window, atom(display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&all), 1);
  }
  XFlush(display);
  return {};
}

// Qt sends Show before it maps the window and merges its own states with the property then.
// A spontaneous Show (a mapped window restored) leaves the property to the window manager.
bool WindowHints::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &widget_ || event->type() != QEvent::Show) return false;
  Display* display = qt_display();
  if (display != nullptr && !is_mapped(display, static_cast<::Window>(widget_.winId()))) {
    (void)write_property();
  }
  return false;
}

std::unique_ptr<shortcuts::WindowStates> make_x11_window_states() {
  return std::make_unique<X11WindowStates>();
}

}  // namespace ostrel::platform::x11
