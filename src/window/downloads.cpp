#include "window/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <cstdio>

#include "window/web_security.h"

namespace ostrel::window {

QString unique_download_path(const QString& folder, const QString& suggested) {
  QString name = QFileInfo(suggested).fileName().trimmed();
  while (name.startsWith('.')) name.remove(0, 1);
  if (name.isEmpty()) name = QStringLiteral("download");

  const QFileInfo info(name);
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
  QString candidate = QDir(folder).filePath(name);
  for (int n = 1; QFileInfo::exists(candidate); ++n) {
    candidate = QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
  }
  return candidate;
}

void handle_download(QWebEngineDownloadRequest* request) {
  const QUrl url = request->url();
  const bool own_data = url.scheme() == QLatin1String("data") ||
                        (url.scheme() == QLatin1String("blob") && is_app_url(QUrl(url.path())));
  if (!own_data) {
    request->cancel();
    return;
  }
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "Cannot save a download: the folder %s cannot be created\n",
                 folder.toUtf8().constData());
    request->cancel();
    return;
  }
  const QFileInfo target(unique_download_path(folder, request->downloadFileName()));
  request->setDownloadDirectory(target.absolutePath());
  request->setDownloadFileName(target.fileName());
  request->accept();
}

}  // namespace ostrel::window
