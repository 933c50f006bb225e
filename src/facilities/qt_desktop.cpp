#include "facilities/qt_desktop.h"

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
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

  Status keep_clipboard() override {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return fail("the clipboard is not available");
    kept_.reset();
    const QMimeData* now = clipboard->mimeData(QClipboard::Clipboard);
    if (now == nullptr) return {};
    auto copy = std::make_unique<QMimeData>();
    // Raw bytes of every offered format, so images and rich text come back as they were.
    for (const QString& format : now->formats()) copy->setData(format, now->data(format));
    // Qt serves images from its image variant, not from a byte format.
    if (now->hasImage()) copy->setImageData(now->imageData());
    if (copy->formats().isEmpty() && !copy->hasImage()) return {};
    kept_ = std::move(copy);
    return {};
  }

  Result<bool> restore_clipboard(const std::string& expected_text) override {
    std::unique_ptr<QMimeData> kept = std::move(kept_);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return fail("the clipboard is not available");
    if (kept == nullptr) return false;
    // Another program owning the clipboard, or other text in it, means the user copied
    // something after the dictation: theirs wins.
    if (!clipboard->ownsClipboard()) return false;
    if (clipboard->text(QClipboard::Clipboard) != QString::fromStdString(expected_text))
      return false;
    clipboard->setMimeData(kept.release(), QClipboard::Clipboard);
    return true;
  }

  Status start_window_drag(const std::string& label) override {
    window::WebWindow* window = windows_.find_web(label);
    if (window == nullptr) return fail("Window " + label + " not found");
    return window->start_system_move();
  }

  void exit(int status) override { QCoreApplication::exit(status); }

 private:
  window::WindowShell& windows_;
  std::unique_ptr<QMimeData> kept_;
};

}  // namespace

std::unique_ptr<Desktop> make_qt_desktop(window::WindowShell& windows) {
  return std::make_unique<QtDesktop>(windows);
}

}  // namespace ostrel::facilities
