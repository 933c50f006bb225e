#pragma once
// The application's folders (XDG): the database under the configuration folder, models and the
// web profile under the data folder. XDG_CONFIG_HOME / XDG_DATA_HOME isolate a run completely.

#include <QString>
#include <optional>

namespace ostrel {

struct AppPaths {
  QString config_dir;
  QString data_dir;
  [[nodiscard]] QString database_file() const { return config_dir + "/ostrel.db"; }
  [[nodiscard]] QString models_dir() const { return data_dir + "/models"; }
  [[nodiscard]] QString web_profile_dir() const { return data_dir + "/webprofile"; }
};

// Needs the application's name set (QCoreApplication) first.
AppPaths app_paths();

// Creates the folder if needed and checks that files can be written there.
// Returns the reason when it cannot be used.
std::optional<QString> folder_problem(const QString& path);

}  // namespace ostrel
