#include "bus/web_bridge.h"

#include <QWebEnginePage>
#include <cstdio>

#include "window/web_security.h"

namespace ostrel::bus {

std::string settled_json(const Result<Json>& result) {
  if (result.ok()) return result.value().dump();
  return Json(result.error()).dump();
}

WebBridge::WebBridge(std::string label, QWebEnginePage* page, Dispatcher& dispatcher,
                     EventChannel& events)
    : label_(std::move(label)), page_(page), dispatcher_(dispatcher), events_(events) {
  sink_id_ = events_.add_sink([this](const std::string& name, const std::string& payload) {
    Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload));
  });
}

WebBridge::~WebBridge() { events_.remove_sink(sink_id_); }

void WebBridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
  const std::string command = name.toStdString();
  if (page_ == nullptr || !window::is_app_url(page_->url())) {
    std::fprintf(stderr, "Refused command %s from a page outside the app\n", command.c_str());
    Q_EMIT settled(callId, false,
                   QString::fromStdString(Json("Command " + command + " refused").dump()));
    return;
  }

  Json args = Json::parse(argsJson.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded() || args.is_null()) args = Json::object();
  if (!args.is_object()) {
    Q_EMIT settled(callId, false,
                   QString::fromStdString(
                       Json("invalid args for command `" + command + "`: expected a map").dump()));
    return;
  }

  QPointer<WebBridge> self(this);
  dispatcher_.dispatch(label_, command, std::move(args), [self, callId](const Result<Json>& r) {
    if (self == nullptr) return;  // the window went away before a background answer
    Q_EMIT self->settled(callId, r.ok(), QString::fromStdString(settled_json(r)));
  });
}

}  // namespace ostrel::bus
