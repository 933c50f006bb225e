#include "platform/x11/xtest_keyboard.h"

#include <array>
#include <vector>

#include "platform/x11/x11_display.h"

namespace ostrel::platform::x11 {
namespace {

constexpr const char* kName = "xtest";

bool key_is_down(const std::array<char, 32>& keymap, KeyCode code) {
  return (keymap[code / 8] & (1 << (code % 8))) != 0;
}

// Keycodes of modifier keys that are down right now (the hot key the user still holds).
std::vector<KeyCode> held_modifiers(Display* display) {
  std::array<char, 32> keymap{};
  XQueryKeymap(display, keymap.data());
  std::vector<KeyCode> held;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return held;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    const KeyCode code = map->modifiermap[i];
    if (code != 0 && key_is_down(keymap, code)) held.push_back(code);
  }
  XFreeModifiermap(map);
  return held;
}

class XTestKeyboard final : public facilities::Keyboard {
 public:
  Status paste() override {
    DisplayPtr display = open_display();
    if (!display) {
      return fail(std::string(kName) + " init: cannot open X display \"" + display_name() + "\"");
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) == 0) {
      return fail(std::string(kName) + " init: the X server has no XTEST extension");
    }
    const KeyCode control = XKeysymToKeycode(display.get(), XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display.get(), XK_v);
    if (control == 0) return fail(std::string(kName) + ": no key produces Control");
    if (v == 0) return fail(std::string(kName) + ": no key produces \"v\"");

    const std::vector<KeyCode> held = held_modifiers(display.get());
    for (KeyCode code : held) send(display.get(), code, false);

    const bool sent = send(display.get(), control, true) && send(display.get(), v, true) &&
                      send(display.get(), v, false) && send(display.get(), control, false);

    for (KeyCode code : held) send(display.get(), code, true);
    XSync(display.get(), False);
    if (!sent) return fail(std::string(kName) + ": the X server refused a key event");
    return {};
  }

 private:
  static bool send(Display* display, KeyCode code, bool press) {
    return XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime) != 0;
  }
};

}  // namespace

std::unique_ptr<facilities::Keyboard> make_xtest_keyboard() {
  return std::make_unique<XTestKeyboard>();
}

}  // namespace ostrel::platform::x11
