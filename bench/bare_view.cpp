// The baseline for the launch and memory benchmark: plain Qt WebEngine views showing the UI
// bundle from disk, with none of the application around them (no web channel, no bridge, no
// request guard, no injected scripts).
//
//   bench_bare_view [--views 1|2] [--dist DIR] [--profile-dir DIR]
//
// --views: 1 shows "/" at 600x54 frameless, 2 adds "/chats" at 1200x800 (default 2).
// --dist: the Vite output folder (default: this build's ui-bundle/dist).
// --profile-dir: keep web data on disk the way the application does (default: off the record).
// Each flag has an environment default (OSTREL_BENCH_VIEWS, OSTREL_BENCH_DIST,
// OSTREL_BENCH_PROFILE_DIR) and remote debugging follows QTWEBENGINE_REMOTE_DEBUGGING or
// OSTREL_REMOTE_DEBUG_PORT, so the e2e launcher can start this program exactly as it starts the
// application, without arguments.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef BENCH_DEFAULT_DIST
#define BENCH_DEFAULT_DIST ""
#endif

namespace {

constexpr char kScheme[] = "ostrel";
constexpr char kHost[] = "app";

QByteArray mime_for(const QString& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".ico", "image/x-icon"},      {".woff2", "font/woff2"},   {".wasm", "application/wasm"},
  };
  for (const auto& [ext, mime] : kTypes) {
    if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return mime;
  }
  return "application/octet-stream";
}

// Serves the dist folder; any path that is not a file is a route of the single-page app.
class DistHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit DistHandler(QString root) : root_(std::move(root)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kHost)) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path == QLatin1String("/") || path.contains(QLatin1String(".."))) {
      path = QStringLiteral("/index.html");
    }
    QFile file(root_ + path);
    if (!QFileInfo(file).isFile()) {
      if (path.startsWith(QLatin1String("/assets/"))) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
      }
      path = QStringLiteral("/index.html");
      file.setFileName(root_ + path);
    }
    if (!file.open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);  // NOLINT(cppcoreguidelines-owning-memory): the job owns it
    buffer->setData(file.readAll());
    job->reply(mime_for(path), buffer);
  }

 private:
  QString root_;
};

struct Options {
  int views = 2;
  QString dist;
  QString profile_dir;
};

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr,
               "bench_bare_view: %s\n"
               "usage: bench_bare_view [--views 1|2] [--dist DIR] [--profile-dir DIR]\n",
               message);
  std::exit(2);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int views_from(const std::string& value) {
  if (value != "1" && value != "2") usage("--views takes 1 or 2");
  return value == "1" ? 1 : 2;
}

Options parse(int argc, char** argv) {
  Options options;
  options.dist = QString::fromLocal8Bit(env("OSTREL_BENCH_DIST").value_or(BENCH_DEFAULT_DIST));
  if (auto views = env("OSTREL_BENCH_VIEWS")) options.views = views_from(*views);
  if (auto dir = env("OSTREL_BENCH_PROFILE_DIR")) {
    options.profile_dir = QString::fromLocal8Bit(*dir);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--views" && has_value) {
      options.views = views_from(argv[++i]);
    } else if (arg == "--dist" && has_value) {
      options.dist = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--profile-dir" && has_value) {
      options.profile_dir = QString::fromLocal8Bit(argv[++i]);
    } else {
      usage(("unknown or incomplete argument " + arg).c_str());
    }
  }
  if (options.dist.isEmpty()) usage("no dist folder (--dist or OSTREL_BENCH_DIST)");
  options.dist = QDir(options.dist).absolutePath();
  if (!QFileInfo::exists(options.dist + QStringLiteral("/index.html"))) {
    usage(("no index.html in " + options.dist.toStdString()).c_str());
  }
  return options;
}

// Same rule as the application: the port alone means the loopback interface.
void map_debug_port() {
  if (auto port = env("OSTREL_REMOTE_DEBUG_PORT")) {
    setenv("QTWEBENGINE_REMOTE_DEBUGGING", ("127.0.0.1:" + *port).c_str(), 1);
  }
}

QUrl app_url(const char* path) {
  QUrl url;
  url.setScheme(QLatin1String(kScheme));
  url.setHost(QLatin1String(kHost));
  url.setPath(QLatin1String(path));
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  map_debug_port();

  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  QApplication app(argc, argv);

  // Declared before the views so that it outlives their pages.
  std::unique_ptr<QWebEngineProfile> profile;
  if (options.profile_dir.isEmpty()) {
    profile = std::make_unique<QWebEngineProfile>();
  } else {
    profile = std::make_unique<QWebEngineProfile>(QStringLiteral("bench"));
    profile->setPersistentStoragePath(options.profile_dir);
    profile->setCachePath(options.profile_dir + QStringLiteral("/cache"));
  }
  DistHandler handler(options.dist);
  profile->installUrlSchemeHandler(kScheme, &handler);

  std::vector<std::unique_ptr<QWebEngineView>> views;
  auto add_view = [&](const char* path, int width, int height, bool frameless) {
    auto view = std::make_unique<QWebEngineView>(profile.get());
    if (frameless) view->setWindowFlag(Qt::FramelessWindowHint);
    view->resize(width, height);
    view->setUrl(app_url(path));
    view->show();
    views.push_back(std::move(view));
  };
  add_view("/", 600, 54, true);
  if (options.views == 2) add_view("/chats", 1200, 800, false);

  const int status = QApplication::exec();
  views.clear();
  profile->removeUrlSchemeHandler(&handler);
  return status;
}
