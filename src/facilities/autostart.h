#pragma once
// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/app.ostrel.desktop,
// that starts the running executable with no arguments. Disabling keeps the file and marks it
// Hidden=true (which also masks a system-wide entry of the same name).
//
// Thread rule: event-loop thread; plain file I/O on every call, no state kept between calls.

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "bus/command.h"
#include "lib/result.h"

namespace ostrel::facilities {

// QStandardPaths::GenericConfigLocation + "/autostart": $XDG_CONFIG_HOME/autostart.
QString default_autostart_dir();

// The Exec value that runs `program` as one argument: quoted and escaped per the Desktop Entry
// rules (quoting, then "%%", then the escapes of every string value).
std::string desktop_exec_value(const QString& program);

class Autostart {
 public:
  Autostart(QString dir, QString program);

  // Creates the folder when needed: the start-up check.
  [[nodiscard]] Status initialize() const;
  [[nodiscard]] Status enable() const;
  [[nodiscard]] Status disable() const;
  // The entry exists and is neither Hidden nor switched off for GNOME.
  [[nodiscard]] Result<bool> is_enabled() const;
  [[nodiscard]] QString entry_path() const;

 private:
  [[nodiscard]] Status write_entry(bool enabled) const;

  QString dir_;
  QString program_;
};

// For the running executable and the user's autostart folder.
std::unique_ptr<Autostart> make_autostart();

// Start-up step 4: a failure is logged as "Failed to initialize autostart plugin: " + error,
// and start-up goes on.
void initialize_autostart(const Autostart& autostart,
                          const std::function<void(const std::string&)>& log);

// autostart.enable, autostart.disable, autostart.is_enabled. `autostart` outlives the table.
void register_autostart_commands(bus::CommandTable& table, const Autostart& autostart);

}  // namespace ostrel::facilities
