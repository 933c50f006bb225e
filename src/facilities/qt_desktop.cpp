#include "facilities/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QUrl>

#include "window/web_security.h"
#include "window/window_shell.h"

namespace ostrel::facilities {
namespace {

class QtDesktop final : public Desktop {
 public:
  explicit QtDesktop(window::WindowShell& windows) : windows_(windows) {}

  Status open_url(const std::string& url) override {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return fail("Invalid URL: " + url);
    const QString scheme = parsed.scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") {
      return fail("Not allowed to open URL: " + url);
    }
    if (!window::open_outside(parsed)) return fail("No application could open " + url);
    return {};
  }

  Status write_clipboard_text(const std::string& text) override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return fail("the clipboard is not available");
    clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    return {};
  }

  Status start_window_drag(const std::string& label) override {
    window::WebWindow* window = windows_.find_web(label);
    if (window == nullptr) return fail("Window " + label + " not found");
    return window->start_system_move();
  }

  void exit(int status) override { QCoreApplication::exit(status); }

 private:
  window::WindowShell& windows_;
};

}  // namespace

std::unique_ptr<Desktop> make_qt_desktop(window::WindowShell& windows) {
  return std::make_unique<QtDesktop>(windows);
}

}  // namespace ostrel::facilities
