#pragma once
// The global-shortcut facility: system-wide hot keys that work while another application has
// the focus. One implementation per platform (src/platform), a test double in
// src/platform/fake. Thread rule: created, used and destroyed on the event-loop thread; the
// handler is called there too, never from inside register_shortcut / unregister_shortcut.

#include <functional>
#include <memory>

#include "lib/result.h"
#include "shortcuts/accelerator.h"

namespace ostrel::shortcuts {

enum class KeyState : std::uint8_t { pressed, released };

// Receives every press and release of a registered shortcut. A held key gives one press and one
// release: key repeat is swallowed by the facility.
using ShortcutHandler = std::function<void(const Accelerator&, KeyState)>;

class GlobalShortcuts {
 public:
  // Releases every registration.
  virtual ~GlobalShortcuts() = default;
  // Fails when the combination is taken, by this application or another one.
  virtual Status register_shortcut(const Accelerator& accelerator) = 0;
  virtual Status unregister_shortcut(const Accelerator& accelerator) = 0;
};

// Opens the platform's facility with the handler; fails when the window system cannot be
// reached.
using OpenGlobalShortcuts =
    std::function<Result<std::unique_ptr<GlobalShortcuts>>(ShortcutHandler handler)>;

}  // namespace ostrel::shortcuts
