#include "window/window_shell.h"

#include <QEvent>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "lib/app_config.h"
#include "window/downloads.h"
#include "window/web_security.h"

namespace ostrel::window {

WindowShell::WindowShell(const ProfileOptions& options, bus::Dispatcher& dispatcher,
                         bus::EventChannel& events, WindowActivation* activation)
    : dispatcher_(dispatcher),
      events_(events),
      activation_(activation),
      scheme_handler_(std::make_unique<AppSchemeHandler>()),
      request_guard_(std::make_unique<RequestGuard>()),
      context_(std::make_unique<QObject>()) {
  if (options.storage_path.isEmpty()) {
    profile_ = std::make_unique<QWebEngineProfile>();
  } else {
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("ostrel"));
    profile_->setPersistentStoragePath(options.storage_path);
    profile_->setCachePath(options.storage_path + QStringLiteral("/cache"));
  }
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setSpellCheckEnabled(false);
  profile_->installUrlSchemeHandler(QByteArray(config::kScheme.data(), config::kScheme.size()),
                                    scheme_handler_.get());
  profile_->setUrlRequestInterceptor(request_guard_.get());
  QObject::connect(profile_.get(), &QWebEngineProfile::downloadRequested, &handle_download);

  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
}

WindowShell::~WindowShell() { windows_.clear(); }

Window* WindowShell::find(const std::string& label) { return find_web(label); }

WebWindow* WindowShell::find_web(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Window* WindowShell::any() { return windows_.empty() ? nullptr : windows_.begin()->second.get(); }

WebWindow& WindowShell::add(const WebWindowOptions& options) {
  auto window = std::make_unique<WebWindow>(options, profile_.get(), dispatcher_, events_);
  WebWindow& ref = *window;
  ref.set_activation(activation_);
  windows_[options.label] = std::move(window);
  return ref;
}

WebWindow& WindowShell::create_main() {
  WebWindowOptions options;
  options.label = std::string(config::kMainLabel);
  options.title = std::string(config::kMainTitle);
  options.route = "/";
  options.width_logical = config::kMainWidth;
  options.height_logical = config::kMainHeight;
  options.transparent = true;
  return add(options);
}

Result<Window*> WindowShell::create_dashboard() {
  const std::string label(config::kDashboardLabel);
  if (windows_.contains(label)) return fail("a window labelled \"dashboard\" already exists");
  WebWindowOptions options;
  options.label = label;
  options.title = std::string(config::kDashboardTitle);
  options.route = std::string(config::kDashboardRoute);
  options.width_logical = config::kDashboardWidth;
  options.height_logical = config::kDashboardHeight;
  options.min_width_logical = config::kDashboardMinWidth;
  options.min_height_logical = config::kDashboardMinHeight;
  options.hide_on_close = true;
  WebWindow& dashboard = add(options);
  dashboard.QWebEngineView::show();  // visible from its creation on
  return static_cast<Window*>(&dashboard);
}

void WindowShell::destroy(const std::string& label) { windows_.erase(label); }

namespace {

constexpr std::string_view kCaptureOverlayPrefix = "capture-overlay-";

// A capture overlay is not closable: close requests (a window manager's, Alt+F4) do nothing.
class IgnoreClose final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

WebWindow& WindowShell::create_capture_overlay(const std::string& label, const std::string& title,
                                               const std::string& page, const QRect& geometry) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second->QWebEngineView::hide();
    retired_.push_back(std::move(it->second));
    windows_.erase(it);
  }
  WebWindowOptions options;
  options.label = label;
  options.title = title;
  options.route = "/" + page;
  options.width_logical = geometry.width();
  options.height_logical = geometry.height();
  options.transparent = true;
  WebWindow& overlay = add(options);
  // No title bar and no window-manager buttons: no minimise, maximise or close.
  overlay.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint |
                         Qt::WindowStaysOnTopHint);
  overlay.setFixedSize(geometry.size());
  overlay.move(geometry.topLeft());
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of the overlay, deleted with it
  overlay.installEventFilter(new IgnoreClose(&overlay));
  return overlay;
}

void WindowShell::destroy_capture_overlays() {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (!it->first.starts_with(kCaptureOverlayPrefix)) {
      ++it;
      continue;
    }
    it->second->QWebEngineView::hide();
    retired_.push_back(std::move(it->second));
    it = windows_.erase(it);
  }
  if (retired_.empty()) return;
  QMetaObject::invokeMethod(
      context_.get(), [this] { retired_.clear(); }, Qt::QueuedConnection);
}

}  // namespace ostrel::window
