#pragma once
// A top-level window showing one page of the UI. Implements the Window operations with Qt.
// Thread rule: main thread only.

#include <QWebEngineView>
#include <functional>
#include <memory>
#include <string>

#include "window/panel_delegate.h"
#include "window/window.h"
#include "window/window_activation.h"

class QWebChannel;
class QWebEngineProfile;

namespace ostrel::bus {
class Dispatcher;
class EventChannel;
class WebBridge;
}  // namespace ostrel::bus

namespace ostrel::window {

struct WebWindowOptions {
  std::string label;
  std::string title;
  std::string route;  // e.g. "/" or "/chats"
  int width_logical = 0;
  int height_logical = 0;
  int min_width_logical = 0;
  int min_height_logical = 0;
  bool transparent = false;
  bool hide_on_close = false;
};

class WebWindow final : public QWebEngineView, public Window {
 public:
  WebWindow(const WebWindowOptions& options, QWebEngineProfile* profile,
            bus::Dispatcher& dispatcher, bus::EventChannel& events);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  [[nodiscard]] const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status focus() override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const override;
  [[nodiscard]] Result<PhysicalSize> outer_size() const override;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const override;
  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(std::uint32_t width_logical, std::uint32_t height_logical) override;

  // Starts a window-manager move with the pointer (the page's drag handles).
  Status start_system_move();
  void set_focus_listener(FocusListener listener) { focus_listener_ = std::move(listener); }
  // What focus() uses beyond Qt's own request; null leaves it to Qt.
  void set_activation(WindowActivation* activation) { activation_ = activation; }

  // Called with the label when the page's document ends: another load starts (reload or
  // navigation), its renderer dies, or the window goes. Replaces any earlier listener.
  using DocumentEndListener = std::function<void(const std::string& label)>;
  void set_document_end_listener(DocumentEndListener listener) {
    document_end_ = std::move(listener);
  }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string label_;
  bool hide_on_close_ = false;
  FocusListener focus_listener_;
  WindowActivation* activation_ = nullptr;
  DocumentEndListener document_end_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<bus::WebBridge> bridge_;
};

}  // namespace ostrel::window
