// A small X11 client for the end-to-end tests.
//
//   key_probe keys           map a window, take the input focus, print "ready", then one line per
//                            key event: "press <keysym> <state>" / "release <keysym> <state>".
//                            Ends on SIGTERM/SIGINT, or after 60 s so a lost probe cannot linger.
//   key_probe colors X Y W H map an unmanaged window at X,Y of W x H whose quadrants are red,
//                            green (top), blue, white (bottom), print "ready" once it is on the
//                            screen, then wait like `keys` (a known picture for capture tests).
//   key_probe close <name>   send WM_DELETE_WINDOW to every top-level window named <name>, the
//                            way a window manager asks a window to close (there is none under
//                            Xvfb).
//   key_probe grab <keysym> <mask>
//                            grab the key with the X modifier mask (4 Control, 1 Shift, ...) on
//                            the root window, as another application holding a hot key would;
//                            print "grabbed" and hold it like `keys`, or "refused <error>" and
//                            exit 3.
//   key_probe watch <name>   follow the top-level window named <name>: print "ready <x> <y>
//                            <mapped>", then "configure <us> <x> <y>", "map <us>", "unmap <us>"
//                            as they happen (<us>: CLOCK_MONOTONIC microseconds).
//   key_probe type           read lines "down <keys>", "up <keys>" or "tap <keys>" (<keys>:
//                            keysym names joined by "+"; ctrl, shift, alt, super allowed) from
//                            stdin, send them with XTest and answer "ok <us>" once the server
//                            has them (<us> as for watch, taken before sending).
//
// Exit status: 0 on success, 1 when no window matched (close, watch), 2 on usage or X errors,
// 3 when a grab was refused.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int /*signal*/) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: key_probe keys | key_probe colors X Y W H | key_probe close <name> | "
               "key_probe grab <keysym> <mask> | key_probe watch <name> | key_probe type\n");
  return 2;
}

Display* open_display_or_complain() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    std::fprintf(stderr, "key_probe: cannot open X display \"%s\"\n", name ? name : "");
  }
  return display;
}

int run_keys() {
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const ::Window root = DefaultRootWindow(display);
  const ::Window window = XCreateSimpleWindow(display, root, 0, 0, 120, 60, 0, 0, 0);
  XStoreName(display, window, "key_probe");
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(display, window);
  // Focus can only be given to a viewable window.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  const std::time_t deadline = std::time(nullptr) + 60;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  while (g_stop == 0 && std::time(nullptr) < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      // Index 0: the unshifted keysym, so Ctrl+V reads as "v" whatever the modifiers.
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      std::printf("%s %s %u\n", event.type == KeyPress ? "press" : "release",
                  name != nullptr ? name : "NoSymbol", event.xkey.state);
      std::fflush(stdout);
    }
    poll(&fd, 1, 200);  // EINTR on SIGTERM just loops back to the flag check
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

int run_colors(int x, int y, int width, int height) {
  if (width < 2 || height < 2) return usage();
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const ::Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;  // no window manager moves or frames it
  attributes.background_pixel = 0;
  const ::Window window = XCreateWindow(
      display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XStoreName(display, window, "key_probe colors");
  // Each quadrant is a child whose background the server paints: no drawing code, no expose.
  const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  const int half_w = width / 2;
  const int half_h = height / 2;
  for (int q = 0; q < 4; ++q) {
    const int qx = (q % 2) * half_w;
    const int qy = (q / 2) * half_h;
    const int qw = q % 2 == 0 ? half_w : width - half_w;
    const int qh = q / 2 == 0 ? half_h : height - half_h;
    const ::Window child = XCreateSimpleWindow(display, window, qx, qy, static_cast<unsigned>(qw),
                                               static_cast<unsigned>(qh), 0, 0, colours[q]);
    XMapWindow(display, child);
  }
  XSelectInput(display, window, StructureNotifyMask);
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  const std::time_t deadline = std::time(nullptr) + 120;
  while (g_stop == 0 && std::time(nullptr) < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 200);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return 0;
}

std::string window_name(Display* display, ::Window window) {
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (type == utf8 && format == 8) name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (!name.empty()) return name;
  char* legacy = nullptr;
  if (XFetchName(display, window, &legacy) != 0 && legacy != nullptr) {
    name = legacy;
    XFree(legacy);
  }
  return name;
}

// Top-levels are the root's children without a window manager; with one they sit a level or two
// deeper inside frames, so a shallow walk covers both.
void find_named(Display* display, ::Window parent, const std::string& wanted, int depth,
                std::vector<::Window>& found) {
  ::Window root_return = 0;
  ::Window parent_return = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) {
    if (window_name(display, children[i]) == wanted) {
      found.push_back(children[i]);
    } else if (depth > 0) {
      find_named(display, children[i], wanted, depth - 1, found);
    }
  }
  if (children != nullptr) XFree(children);
}

int run_close(const std::string& wanted) {
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;
  std::vector<::Window> found;
  find_named(display, DefaultRootWindow(display), wanted, 2, found);
  if (found.empty()) {
    std::fprintf(stderr, "key_probe: no top-level window named \"%s\"\n", wanted.c_str());
    XCloseDisplay(display);
    return 1;
  }
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  for (const ::Window window : found) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    std::printf("sent WM_DELETE_WINDOW to 0x%lx\n", window);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

long long monotonic_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void wait_for_signal(Display* display, int seconds) {
  const std::time_t deadline = std::time(nullptr) + seconds;
  while (g_stop == 0 && std::time(nullptr) < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 200);
  }
}

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int grab_error = 0;

int on_grab_error(Display* /*display*/, XErrorEvent* event) {
  if (grab_error == 0) grab_error = event->error_code;
  return 0;
}

int run_grab(const char* keysym_name, unsigned int mask) {
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;
  catch_stop_signals();
  const KeySym sym = XStringToKeysym(keysym_name);
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0) {
    std::fprintf(stderr, "key_probe: no key produces \"%s\"\n", keysym_name);
    return 2;
  }
  XSetErrorHandler(on_grab_error);
  XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  if (grab_error != 0) {
    std::printf("refused %d\n", grab_error);
    std::fflush(stdout);
    XCloseDisplay(display);
    return 3;
  }
  std::printf("grabbed\n");
  std::fflush(stdout);
  wait_for_signal(display, 60);
  XCloseDisplay(display);
  return 0;
}

void root_position(Display* display, ::Window window, int& x, int& y) {
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

int run_watch(const std::string& wanted) {
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;
  catch_stop_signals();
  std::vector<::Window> found;
  find_named(display, DefaultRootWindow(display), wanted, 2, found);
  if (found.empty()) {
    std::fprintf(stderr, "key_probe: no top-level window named \"%s\"\n", wanted.c_str());
    XCloseDisplay(display);
    return 1;
  }
  const ::Window window = found.front();
  XSelectInput(display, window, StructureNotifyMask);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0;
  int y = 0;
  root_position(display, window, x, y);
  std::printf("ready %d %d %d\n", x, y, attributes.map_state == IsViewable ? 1 : 0);
  std::fflush(stdout);

  const std::time_t deadline = std::time(nullptr) + 120;
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  while (g_stop == 0 && std::time(nullptr) < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const long long at = monotonic_us();
      if (event.type == ConfigureNotify && event.xconfigure.window == window) {
        // Without a window manager the parent is the root, so these are screen coordinates.
        std::printf("configure %lld %d %d\n", at, event.xconfigure.x, event.xconfigure.y);
      } else if (event.type == MapNotify && event.xmap.window == window) {
        std::printf("map %lld\n", at);
      } else if (event.type == UnmapNotify && event.xunmap.window == window) {
        std::printf("unmap %lld\n", at);
      } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
        std::printf("destroyed %lld\n", at);
        g_stop = 1;
      }
      std::fflush(stdout);
    }
    poll(&fd, 1, 200);
  }
  XCloseDisplay(display);
  return 0;
}

KeySym keysym_for(const std::string& name) {
  if (name == "ctrl") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "alt") return XK_Alt_L;
  if (name == "super") return XK_Super_L;
  return XStringToKeysym(name.c_str());
}

// "ctrl+shift+s" -> key codes in pressing order; empty when a name is unknown.
std::vector<KeyCode> key_codes(Display* display, const std::string& keys) {
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= keys.size()) {
    const std::size_t plus = keys.find('+', start);
    const std::string name = keys.substr(start, plus == std::string::npos ? plus : plus - start);
    const KeySym sym = keysym_for(name);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) return {};
    codes.push_back(code);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return codes;
}

int run_type() {
  Display* display = open_display_or_complain();
  if (display == nullptr) return 2;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    std::fprintf(stderr, "key_probe: the X server has no XTEST extension\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::vector<KeyCode> codes = space == std::string::npos
                                           ? std::vector<KeyCode>{}
                                           : key_codes(display, line.substr(space + 1));
    if (codes.empty() || (verb != "down" && verb != "up" && verb != "tap")) {
      std::printf("error %s\n", line.c_str());
      std::fflush(stdout);
      continue;
    }
    const long long at = monotonic_us();
    if (verb == "down" || verb == "tap") {
      for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    if (verb == "up" || verb == "tap") {
      for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
      }
    }
    XSync(display, False);
    std::printf("ok %lld\n", at);
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keys") == 0) return run_keys();
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return run_close(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "colors") == 0) {
    return run_colors(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                      std::atoi(argv[5]));
  }
  if (argc == 4 && std::strcmp(argv[1], "grab") == 0) {
    return run_grab(argv[2], static_cast<unsigned int>(std::strtoul(argv[3], nullptr, 0)));
  }
  if (argc == 3 && std::strcmp(argv[1], "watch") == 0) return run_watch(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "type") == 0) return run_type();
  return usage();
}
