#pragma once
// Owns the web profile and every window of the application, by label.
// Thread rule: main thread only.

#include <QObject>
#include <QRect>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "window/web_window.h"
#include "window/window.h"
#include "window/window_activation.h"

class QWebEngineProfile;

namespace ostrel::window {

class AppSchemeHandler;
class RequestGuard;

struct ProfileOptions {
  QString storage_path;  // empty: nothing is kept after exit
};

class WindowShell final : public WindowManager {
 public:
  // `activation` (may be null) focuses the windows for the user and outlives the shell.
  WindowShell(const ProfileOptions& options, bus::Dispatcher& dispatcher, bus::EventChannel& events,
              WindowActivation* activation);
  ~WindowShell() override;
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  [[nodiscard]] Window* find(const std::string& label) override;
  [[nodiscard]] Window* any() override;
  Result<Window*> create_dashboard() override;

  WebWindow& create_main();
  [[nodiscard]] WebWindow* find_web(const std::string& label);
  void destroy(const std::string& label);

  // A capture overlay window: frameless, translucent, always on top, fixed in size, deaf to close
  // requests; built hidden at `geometry` (Qt's coordinates). Replaces a window of the same label.
  WebWindow& create_capture_overlay(const std::string& label, const std::string& title,
                                    const std::string& page, const QRect& geometry);
  // Hides every window whose label begins with "capture-overlay-" at once and deletes them on
  // the next turn of the event loop, since one of them may be the window calling right now.
  void destroy_capture_overlays();

 private:
  WebWindow& add(const WebWindowOptions& options);

  bus::Dispatcher& dispatcher_;
  bus::EventChannel& events_;
  WindowActivation* activation_;
  // Declared before the windows: pages must go before their profile.
  std::unique_ptr<AppSchemeHandler> scheme_handler_;
  std::unique_ptr<RequestGuard> request_guard_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::vector<std::unique_ptr<WebWindow>> retired_;  // hidden, deleted on the next turn
  std::unique_ptr<QObject> context_;                 // queued work ends with the shell
};

}  // namespace ostrel::window
