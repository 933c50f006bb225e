#pragma once

#include <memory>

#include "facilities/keyboard.h"

namespace ostrel::platform::x11 {

// Paste through the XTEST extension: Ctrl+V, with held modifiers released and restored.
std::unique_ptr<facilities::Keyboard> make_xtest_keyboard();

}  // namespace ostrel::platform::x11
