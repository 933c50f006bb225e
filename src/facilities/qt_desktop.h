#pragma once

#include <memory>

#include "facilities/desktop.h"

namespace ostrel::window {
class WindowShell;
}

namespace ostrel::facilities {

std::unique_ptr<Desktop> make_qt_desktop(window::WindowShell& windows);

}  // namespace ostrel::facilities
