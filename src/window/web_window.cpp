#include "window/web_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWindow>
#include <cmath>
#include <cstdio>

#include "bus/web_bridge.h"
#include "window/web_security.h"

namespace ostrel::window {
namespace {

QString read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Runs before any page script: the window's label, the channel client, and the link rule
// (links to other origins open in the system browser, never in the view).
QString bootstrap_script(const std::string& label) {
  const QString label_json = QString::fromStdString(Json(label).dump());
  return read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QStringLiteral(R"JS(
;(function () {
  Object.defineProperty(window, '__OSTREL_WINDOW__', {
    value: Object.freeze({ label: %1 }), writable: false, configurable: false, enumerable: false
  });
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (err) { return; }
    if (url.origin === location.origin) return;
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    if (a.target === '_blank' || e.ctrlKey || e.shiftKey) {
      e.preventDefault();
      var plain = document.createElement('a');
      plain.href = url.href;
      plain.click();
    }
  }, true);
})();
)JS")
                                                                              .arg(label_json);
}

qreal ratio_of(const QWidget& widget) { return widget.devicePixelRatioF(); }

// Qt keeps a screen's origin in native pixels and scales only the distance from it.
QPoint to_native(const QScreen* screen, QPoint logical) {
  if (screen == nullptr) return logical;
  const QPoint origin = screen->geometry().topLeft();
  const qreal dpr = screen->devicePixelRatio();
  return origin + QPoint(static_cast<int>(std::lround((logical.x() - origin.x()) * dpr)),
                         static_cast<int>(std::lround((logical.y() - origin.y()) * dpr)));
}

QPoint from_native(const QScreen* screen, QPoint native) {
  if (screen == nullptr) return native;
  const QPoint origin = screen->geometry().topLeft();
  const qreal dpr = screen->devicePixelRatio();
  return origin + QPoint(static_cast<int>(std::lround((native.x() - origin.x()) / dpr)),
                         static_cast<int>(std::lround((native.y() - origin.y()) / dpr)));
}

}  // namespace

WebWindow::WebWindow(const WebWindowOptions& options, QWebEngineProfile* profile,
                     bus::Dispatcher& dispatcher, bus::EventChannel& events)
    : label_(options.label), hide_on_close_(options.hide_on_close) {
  auto* page = new AppPage(profile, this);  // NOLINT(cppcoreguidelines-owning-memory): a child
  setPage(page);
  setWindowTitle(QString::fromStdString(options.title));
  setContextMenuPolicy(Qt::NoContextMenu);
  if (options.transparent) {
    setAttribute(Qt::WA_TranslucentBackground);
    page->setBackgroundColor(Qt::transparent);
  }
  if (options.min_width_logical > 0) {
    setMinimumSize(options.min_width_logical, options.min_height_logical);
  }
  resize(options.width_logical, options.height_logical);

  QWebEngineScript bootstrap;
  bootstrap.setName(QStringLiteral("ostrel-bootstrap"));
  bootstrap.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bootstrap.setWorldId(QWebEngineScript::MainWorld);
  bootstrap.setRunsOnSubFrames(false);
  bootstrap.setSourceCode(bootstrap_script(label_));
  page->scripts().insert(bootstrap);

  bridge_ = std::make_unique<bus::WebBridge>(label_, page, dispatcher, events);
  channel_ = std::make_unique<QWebChannel>();
  channel_->registerObject(QStringLiteral("bridge"), bridge_.get());
  page->setWebChannel(channel_.get());

  const auto end_document = [this] {
    if (document_end_) document_end_(label_);
  };
  QObject::connect(page, &QWebEnginePage::loadStarted, this, end_document);
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this, end_document);

  setUrl(app_url(QString::fromStdString(options.route)));
}

WebWindow::~WebWindow() {
  if (document_end_) document_end_(label_);
  // The page refers to the channel; detach before the channel goes.
  page()->setWebChannel(nullptr);
}

Status WebWindow::show() {
  QWebEngineView::show();
  return {};
}

Status WebWindow::hide() {
  QWebEngineView::hide();
  return {};
}

Status WebWindow::focus() {
  raise();
  activateWindow();
  // Qt's request may carry a stale time stamp and be ignored; this one is fresh.
  return activation_ != nullptr ? activation_->activate(*this) : Status{};
}

Result<bool> WebWindow::is_visible() const { return isVisible(); }

Result<std::optional<Monitor>> WebWindow::primary_monitor() const {
  if (QGuiApplication::screens().isEmpty()) return std::optional<Monitor>{};
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::optional<Monitor>{};
  const qreal dpr = screen->devicePixelRatio();
  const QRect g = screen->geometry();
  Monitor monitor;
  monitor.origin_px = {g.x(), g.y()};  // origins are not scaled
  monitor.size_px = {static_cast<std::int32_t>(std::lround(g.width() * dpr)),
                     static_cast<std::int32_t>(std::lround(g.height() * dpr))};
  monitor.scale_factor = dpr;
  return std::optional<Monitor>{monitor};
}

Result<PhysicalSize> WebWindow::outer_size() const {
  const qreal dpr = ratio_of(*this);
  const QRect frame = frameGeometry();
  return PhysicalSize{static_cast<std::int32_t>(std::lround(frame.width() * dpr)),
                      static_cast<std::int32_t>(std::lround(frame.height() * dpr))};
}

Result<PhysicalPosition> WebWindow::outer_position() const {
  const QPoint p = to_native(screen(), pos());
  return PhysicalPosition{p.x(), p.y()};
}

Status WebWindow::set_outer_position(PhysicalPosition position) {
  move(from_native(screen(), QPoint(position.x, position.y)));
  return {};
}

Status WebWindow::set_inner_size(std::uint32_t width_logical, std::uint32_t height_logical) {
  if (width_logical > QWIDGETSIZE_MAX || height_logical > QWIDGETSIZE_MAX) {
    return fail("size " + std::to_string(width_logical) + "x" + std::to_string(height_logical) +
                " is too large");
  }
  resize(static_cast<int>(width_logical), static_cast<int>(height_logical));
  return {};
}

Status WebWindow::start_system_move() {
  QWindow* handle = windowHandle();
  if (handle == nullptr) return fail("the window is not shown");
  if (!handle->startSystemMove()) return fail("the window manager does not support moving");
  return {};
}

bool WebWindow::event(QEvent* event) {
  if (focus_listener_) {
    if (event->type() == QEvent::WindowActivate) focus_listener_(kBecameKey);
    if (event->type() == QEvent::WindowDeactivate) focus_listener_(kResignedKey);
  }
  return QWebEngineView::event(event);
}

void WebWindow::closeEvent(QCloseEvent* event) {
  if (!hide_on_close_) {
    QWebEngineView::closeEvent(event);
    return;
  }
  event->ignore();
  if (auto s = hide(); !s) {
    std::fprintf(stderr, "Failed to hide dashboard window on close: %s\n", s.error().c_str());
  }
}

}  // namespace ostrel::window
