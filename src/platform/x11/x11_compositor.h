#pragma once
// Whether a compositing manager runs on the default screen: it owns the selection
// _NET_WM_CM_S<screen>. Without one, translucent windows are drawn opaque.
// Thread rule: main thread (Qt's connection).

namespace ostrel::platform::x11 {

bool compositor_running();

}  // namespace ostrel::platform::x11
