#include "window/web_security.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>

#include "bus/web_bridge.h"
#include "lib/app_config.h"

namespace ostrel::window {
namespace {

const QString kScheme = QString::fromUtf8(config::kScheme.data(), config::kScheme.size());
const QString kHost = QString::fromUtf8(config::kSchemeHost.data(), config::kSchemeHost.size());

QByteArray mime_for(const QString& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".map", "application/json"},
      {".onnx", "application/octet-stream"},
  };
  for (const auto& [ext, mime] : kTypes) {
    if (path.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return mime;
  }
  return "application/octet-stream";
}

}  // namespace

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kScheme.toUtf8());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // fetch() of the app's own files (speech model, wasm) is refused on a scheme without CORS.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_url(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost; }

QUrl app_url(const QString& route) {
  QUrl url;
  url.setScheme(kScheme);
  url.setHost(kHost);
  url.setPath(route.startsWith('/') ? route : "/" + route);
  return url;
}

bool request_allowed(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme == kScheme) return url.host() == kHost;
  return scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != kHost || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (bus::serve_large_answer(job)) return;
  QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");

  QFile file(QStringLiteral(":/ui") + path);
  if (!file.exists() || path.contains(QLatin1String(".."))) {
    // Asset misses are real misses; any other path is a route of the single-page app.
    if (path.startsWith(QLatin1String("/assets/"))) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    path = QStringLiteral("/index.html");
    file.setFileName(QStringLiteral(":/ui/index.html"));
  }
  if (!file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);  // NOLINT(cppcoreguidelines-owning-memory): the job owns it
  buffer->setData(file.readAll());
  job->reply(mime_for(path), buffer);
}

void RequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
  if (!request_allowed(info.requestUrl())) info.block(true);
}

NavigationVerdict judge_navigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool is_main_frame) {
  if (is_app_url(url)) return NavigationVerdict::allow;
  const QString scheme = url.scheme();
  const bool outside_scheme = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                              scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
  if (is_main_frame && outside_scheme && type == QWebEnginePage::NavigationTypeLinkClicked) {
    return NavigationVerdict::open_outside;
  }
  return NavigationVerdict::refuse;
}

bool open_outside(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
      scheme != QLatin1String("mailto") && scheme != QLatin1String("tel")) {
    return false;
  }
  return QDesktopServices::openUrl(url);
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::featurePermissionRequested, this, &AppPage::on_permission_request);
}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  switch (judge_navigation(url, type, isMainFrame)) {
    case NavigationVerdict::allow:
      return true;
    case NavigationVerdict::open_outside:
      open_outside(url);
      return false;
    case NavigationVerdict::refuse:
      break;
  }
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType /*type*/) { return nullptr; }

void AppPage::on_permission_request(const QUrl& origin, Feature feature) {
  // Voice input needs the microphone; nothing else is ever granted.
  const bool grant = feature == MediaAudioCapture && is_app_url(origin);
  setFeaturePermission(origin, feature, grant ? PermissionGrantedByUser : PermissionDeniedByUser);
}

}  // namespace ostrel::window
