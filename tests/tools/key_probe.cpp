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
//
// Exit status: 0 on success, 1 when no window matched (close), 2 on usage or X errors.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int /*signal*/) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: key_probe keys | key_probe colors X Y W H | key_probe close <name>\n");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "keys") == 0) return run_keys();
  if (argc == 3 && std::strcmp(argv[1], "close") == 0) return run_close(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "colors") == 0) {
    return run_colors(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                      std::atoi(argv[5]));
  }
  return usage();
}
