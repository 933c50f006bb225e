#include "lib/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace ostrel {

AppPaths app_paths() {
  return AppPaths{QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                  QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
}

std::optional<QString> folder_problem(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("no folder is known");
  const QFileInfo info(path);
  if (info.exists() && !info.isDir()) return QStringLiteral("it exists and is not a folder");
  if (!QDir().mkpath(path)) return QStringLiteral("it cannot be created");
  QTemporaryFile probe(path + QStringLiteral("/.write-check-XXXXXX"));
  if (!probe.open()) return QStringLiteral("it is not writable: ") + probe.errorString();
  return std::nullopt;
}

}  // namespace ostrel
