#include "platform/x11/x11_focus_history.h"

#include <poll.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_error_trap.h"
#include "platform/x11/x11_ewmh.h"
#include "platform/x11/x11_panel.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

// XInput 2 event types that Qt receives in place of core button presses.
constexpr std::uint16_t kXiButtonPress = 4;
constexpr std::uint16_t kXiTouchBegin = 18;
// XGetInputFocus answers these instead of a window.
constexpr ::Window kPointerRoot = 1;

class X11FocusHistory final : public facilities::FocusHistory, public QAbstractNativeEventFilter {
 public:
  X11FocusHistory() {
    auto* app = qGuiApp;
    if (app == nullptr) return;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) return;
    display_ = open_display();
    if (!display_) return;
    Display* d = display_.get();
    clock_.emplace(d);
    root_ = DefaultRootWindow(d);
    active_atom_ = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    wm_state_atom_ = XInternAtom(d, "WM_STATE", False);
    int first_event = 0;
    int first_error = 0;
    if (XQueryExtension(d, "XInputExtension", &xi_opcode_, &first_event, &first_error) == 0) {
      xi_opcode_ = -1;
    }
    hear_root_properties(x11->connection());
    app->installNativeEventFilter(this);
    note_active_window();
    if (remembered_ == kXNone) note_focus();
  }
  ~X11FocusHistory() override {
    if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
  }
  X11FocusHistory(const X11FocusHistory&) = delete;
  X11FocusHistory& operator=(const X11FocusHistory&) = delete;

  bool bar_focused() override { return display_ && is_panel_window(focused_top_level()); }

  facilities::FocusReturn return_focus() override {
    using facilities::FocusReturn;
    if (!display_ || remembered_ == kXNone) return FocusReturn::nothing_remembered;
    Display* d = display_.get();
    const ::Window target = remembered_;
    const bool with_manager = window_manager_supports(d, active_atom_);
    {
      // Its focus events wake the wait below; a window that is gone fails here.
      ErrorTrap trap(d);
      XWindowAttributes attributes{};
      const bool exists = XGetWindowAttributes(d, target, &attributes) != 0;
      if (trap.sync() != 0 || !exists || (!with_manager && attributes.map_state != IsViewable)) {
        remembered_ = kXNone;
        return FocusReturn::window_gone;
      }
      XSelectInput(d, target, FocusChangeMask);
    }
    const Time now = clock_->now();
    if (with_manager) {
      request_active_window(d, target, now);
    } else {
      ErrorTrap trap(d);
      XSetInputFocus(d, target, RevertToParent, now);
      if (trap.sync() != 0) return FocusReturn::window_gone;
    }
    const FocusReturn outcome =
        wait_for_focus(target) ? FocusReturn::returned : FocusReturn::not_in_time;
    ErrorTrap trap(d);
    XSelectInput(d, target, NoEventMask);
    return outcome;
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7F;
    if (kind == XCB_PROPERTY_NOTIFY) {
      const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (change->window == root_ && change->atom == active_atom_) note_active_window();
    } else if (kind == XCB_BUTTON_PRESS || is_xi_press(event)) {
      // Only our windows get our button presses; Qt has not focused the window yet.
      note_focus();
    }
    return false;  // Qt handles every event as usual
  }

 private:
  [[nodiscard]] bool is_xi_press(const xcb_generic_event_t* event) const {
    if ((event->response_type & 0x7F) != XCB_GE_GENERIC || xi_opcode_ < 0) return false;
    const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
    return generic->extension == xi_opcode_ &&
           (generic->event_type == kXiButtonPress || generic->event_type == kXiTouchBegin);
  }

  // Qt selects property changes on the root for its own use; make sure, as the filter needs it.
  void hear_root_properties(xcb_connection_t* connection) const {
    const auto root = static_cast<xcb_window_t>(root_);
    // XCB replies are malloc'd.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, root),
                                        nullptr),
        &std::free);
    if (reply == nullptr) return;
    const std::uint32_t mask = reply->your_event_mask;
    if ((mask & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0) return;
    const std::uint32_t values[] = {mask | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, values);
    xcb_flush(connection);
  }

  void note_active_window() { remember(window_property(display_.get(), root_, active_atom_)); }

  void note_focus() { remember(focused_top_level()); }

  void remember(::Window window) {
    if (window == kXNone || is_panel_window(window)) return;
    remembered_ = window;
  }

  // The top-level window (the one the window manager manages, or the root's child without one)
  // that holds or contains the focus; None when the focus is on no window or the root.
  ::Window focused_top_level() {
    Display* d = display_.get();
    ::Window focus = kXNone;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == kXNone || focus == kPointerRoot) return kXNone;
    return top_level_of(focus);
  }

  ::Window top_level_of(::Window window) {
    Display* d = display_.get();
    ErrorTrap trap(d);
    while (window != kXNone && window != root_) {
      if (!read_property32(d, window, wm_state_atom_, wm_state_atom_).empty()) return window;
      ::Window root = kXNone;
      ::Window parent = kXNone;
      ::Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return kXNone;
      if (children != nullptr) XFree(children);
      if (parent == root_) return window;
      window = parent;
    }
    return kXNone;
  }

  // Focus events of `target` wake the wait; the server's answer decides.
  bool wait_for_focus(::Window target) {
    using Clock = std::chrono::steady_clock;
    Display* d = display_.get();
    const auto deadline = Clock::now() + kFocusReturnWaitMs;
    while (true) {
      if (focused_top_level() == target) return true;
      bool drained = false;
      while (XPending(d) > 0) {
        XEvent event{};
        XNextEvent(d, &event);
        drained = true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      // An event read with the answer above may be the one awaited: ask again first.
      if (drained) continue;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      (void)poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

  DisplayPtr display_;                // our own connection, for queries and requests
  std::optional<ServerClock> clock_;  // declared after the display: destroyed before it
  ::Window root_ = kXNone;
  Atom active_atom_ = 0;
  Atom wm_state_atom_ = 0;
  int xi_opcode_ = -1;
  ::Window remembered_ = kXNone;  // the last focused top-level window other than the bar
};

}  // namespace

std::unique_ptr<facilities::FocusHistory> make_x11_focus_history() {
  return std::make_unique<X11FocusHistory>();
}

}  // namespace ostrel::platform::x11
