#pragma once
// The desktop's light or dark preference, from the desktop portal's Settings interface
// (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light) on the session
// bus, and followed live through its SettingChanged signal. Without a portal, or with no
// preference, the scheme is light. The UI's "System" theme reads it (appearance.color_scheme)
// and follows the event "system-color-scheme-changed" ({"scheme": "light" | "dark"}).
// Thread rule: main thread only; the bus replies and signals arrive on the event loop.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "bus/command.h"

namespace ostrel::facilities {

enum class ColorScheme : std::uint8_t { light, dark };

std::string to_text(ColorScheme scheme);
// The portal's value (possibly wrapped in further variants) as a scheme; light for anything
// but 1.
ColorScheme scheme_from_portal(const QVariant& value);

class ColorSchemeFollower : public QObject {
  Q_OBJECT

 public:
  using Changed = std::function<void(ColorScheme)>;

  // Asks the portal once and subscribes to its changes; `changed` runs on each change of the
  // answer (not for the first answer when it is light, the assumed start).
  ColorSchemeFollower(QDBusConnection bus, Changed changed);
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;
  ~ColorSchemeFollower() override = default;

  ColorScheme scheme() const { return scheme_; }

 private Q_SLOTS:
  // The whole message: QtDBus does not reliably hand a "v" argument to a typed slot.
  void on_setting_changed(const QDBusMessage& message);

 private:
  void set(ColorScheme scheme);

  QDBusConnection bus_;
  Changed changed_;
  ColorScheme scheme_ = ColorScheme::light;
};

// appearance.color_scheme: "light" or "dark". `follower` outlives the table.
void register_color_scheme_commands(bus::CommandTable& table, const ColorSchemeFollower& follower);

}  // namespace ostrel::facilities
