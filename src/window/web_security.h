#pragma once
// The web views' safety rules: the app's own scheme, a request guard that lets nothing else
// through, and the page that refuses navigation, new windows and foreign permissions.
// Thread rule: created and used on the event-loop thread; the request guard is called by
// WebEngine on its IO thread and keeps no state.

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <functional>

namespace ostrel::window {

// Must run before the application object exists.
void register_app_scheme();

// ostrel://app/ — every page of the UI has this origin.
bool is_app_url(const QUrl& url);
QUrl app_url(const QString& route);

// Whether a request may leave the page: only the app scheme (plus inline data and blobs, which
// never reach the network).
bool request_allowed(const QUrl& url);

// Serves the UI files compiled into the executable; unknown routes get index.html.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

class RequestGuard final : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// What a page does with a navigation request.
enum class NavigationVerdict { allow, open_outside, refuse };
NavigationVerdict judge_navigation(const QUrl& url, QWebEnginePage::NavigationType type,
                                   bool is_main_frame);

class AppPage final : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  void on_permission_request(const QUrl& origin, Feature feature);
};

// Hands an address to the system's default handler; only web and mail addresses.
bool open_outside(const QUrl& url);

}  // namespace ostrel::window
