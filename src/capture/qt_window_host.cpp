#include "capture/qt_window_host.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::capture {
namespace {

// A screen's rectangle in physical pixels.
QRect native_rect(const QScreen& screen) {
  const QRect g = screen.geometry();
  const qreal dpr = screen.devicePixelRatio();
  return {g.topLeft(), QSize(static_cast<int>(std::lround(g.width() * dpr)),
                             static_cast<int>(std::lround(g.height() * dpr)))};
}

std::vector<QScreen*> sorted_screens() {
  auto list = QGuiApplication::screens();
  std::vector<QScreen*> screens(list.begin(), list.end());
  // The X11 facility lists its displays left to right, then top to bottom: so do we.
  std::stable_sort(screens.begin(), screens.end(), [](QScreen* a, QScreen* b) {
    const QPoint pa = a->geometry().topLeft();
    const QPoint pb = b->geometry().topLeft();
    return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
  });
  return screens;
}

ShellMonitor shell_monitor(const QScreen& screen) {
  const QRect r = native_rect(screen);
  return {r.x(), r.y(), static_cast<std::uint32_t>(std::max(0, r.width())),
          static_cast<std::uint32_t>(std::max(0, r.height())), screen.devicePixelRatio()};
}

int to_int(double v) {
  if (std::isnan(v)) return 0;
  constexpr double kMin = std::numeric_limits<int>::min();
  constexpr double kMax = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(std::round(v), kMin, kMax));
}

class QtWindowHost final : public WindowHost {
 public:
  explicit QtWindowHost(window::WindowShell& shell) : shell_(shell) {}

  Result<std::vector<ShellMonitor>> monitors() override {
    std::vector<ShellMonitor> out;
    for (QScreen* screen : sorted_screens()) out.push_back(shell_monitor(*screen));
    return out;
  }

  Status create_overlay(const OverlayWindowOptions& options) override {
    const LogicalRect& g = options.geometry;
    const QPoint physical(to_int(g.x * g.scale_factor), to_int(g.y * g.scale_factor));
    QRect rect(physical, QSize(to_int(g.width), to_int(g.height)));
    for (QScreen* screen : sorted_screens()) {
      if (!native_rect(*screen).contains(physical)) continue;
      const qreal dpr = screen->devicePixelRatio();
      const QPoint origin = screen->geometry().topLeft();
      rect = QRect(
          origin + (physical - origin) / dpr,
          QSize(to_int(g.width * g.scale_factor / dpr), to_int(g.height * g.scale_factor / dpr)));
      break;
    }
    if (rect.width() <= 0 || rect.height() <= 0 || rect.width() > QWIDGETSIZE_MAX ||
        rect.height() > QWIDGETSIZE_MAX) {
      return fail("invalid size " + std::to_string(rect.width()) + "x" +
                  std::to_string(rect.height()));
    }
    shell_.create_capture_overlay(options.label, options.title, options.page, rect);
    return {};
  }

  Status show(const std::string& label) override {
    return with(label, [](window::WebWindow& w) { return w.show(); });
  }
  Status set_always_on_top(const std::string& label) override {
    return with(label, [](window::WebWindow& w) -> Status {
      if (!w.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        w.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        w.QWebEngineView::show();  // changing flags hides a shown window
      }
      w.raise();
      return {};
    });
  }
  Status focus(const std::string& label) override {
    return with(label, [](window::WebWindow& w) { return w.focus(); });
  }
  Status request_attention(const std::string& label) override {
    return with(label, [](window::WebWindow& w) -> Status {
      QApplication::alert(&w, 0);  // 0: until the window is activated
      return {};
    });
  }

  void destroy_overlays() override { shell_.destroy_capture_overlays(); }

  bool exists(const std::string& label) override { return shell_.find_web(label) != nullptr; }

  WindowPlacement placement(const std::string& label) override {
    WindowPlacement placement;
    window::WebWindow* w = shell_.find_web(label);
    const QScreen* screen = w != nullptr ? w->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) placement.monitor = shell_monitor(*screen);
    if (w == nullptr || screen == nullptr) return placement;
    const qreal dpr = screen->devicePixelRatio();
    const QRect frame = w->frameGeometry();
    const QPoint origin = screen->geometry().topLeft();
    const QPointF physical = QPointF(origin) + QPointF(frame.topLeft() - origin) * dpr;
    placement.outer_position =
        WindowPlacement::Position{to_int(physical.x()), to_int(physical.y())};
    placement.outer_size = WindowPlacement::Size{
        static_cast<std::uint32_t>(std::max(0, to_int(frame.width() * dpr))),
        static_cast<std::uint32_t>(std::max(0, to_int(frame.height() * dpr)))};
    return placement;
  }

 private:
  template <class F>
  Status with(const std::string& label, F&& act) {
    window::WebWindow* w = shell_.find_web(label);
    if (w == nullptr) return fail("no window labelled " + label);
    return act(*w);
  }

  window::WindowShell& shell_;
};

}  // namespace

std::unique_ptr<WindowHost> make_qt_window_host(window::WindowShell& shell) {
  return std::make_unique<QtWindowHost>(shell);
}

MainThread::After qt_timers(QObject& context) {
  return [&context](std::chrono::milliseconds delay, MainThread::Task task) {
    QTimer::singleShot(delay, &context, std::move(task));
  };
}

}  // namespace ostrel::capture
