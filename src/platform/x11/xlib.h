#pragma once
// Xlib and its extensions, with the macros that clash with Qt and with our own names removed.
// Include this after every other header.

// XCB first: its requests answer errors as values, which background threads need.
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#undef Status
#undef Bool
#undef None
#undef Unsorted
#undef CursorShape
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut
#undef FontChange
#undef Expose
#undef Always
#undef Success

// Xlib's values under names that survive the #undefs above.
namespace ostrel::platform::x11 {
inline constexpr int kXSuccess = 0;
inline constexpr long kXNone = 0L;
}  // namespace ostrel::platform::x11
