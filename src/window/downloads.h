#pragma once
// Files the pages save (exported conversations, tables, diagrams) go to the user's download
// folder. Thread rule: main thread only.

#include <QString>

class QWebEngineDownloadRequest;

namespace ostrel::window {

// A plain file name inside `folder` that does not exist yet: "a.md", then "a (1).md", ...
// Directory parts and a leading dot in `suggested` are dropped.
QString unique_download_path(const QString& folder, const QString& suggested);

// Accepts downloads of the app's own data (blob: and data: URLs) and refuses any other.
void handle_download(QWebEngineDownloadRequest* request);

}  // namespace ostrel::window
