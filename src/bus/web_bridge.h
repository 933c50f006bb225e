#pragma once
// The object each web view reaches over its QWebChannel. It knows its window's label, refuses
// calls from pages that are not the app's own, and forwards events to its page.
// Thread rule: lives on and is called on the event-loop thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <string>

#include "bus/dispatcher.h"
#include "bus/event_channel.h"

class QWebEnginePage;

namespace ostrel::bus {

class WebBridge final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label CONSTANT)

 public:
  WebBridge(std::string label, QWebEnginePage* page, Dispatcher& dispatcher, EventChannel& events);
  ~WebBridge() override;
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  [[nodiscard]] QString label() const { return QString::fromStdString(label_); }

 public Q_SLOTS:  // NOLINT(readability-redundant-access-specifiers)
  void invoke(const QString& callId, const QString& name, const QString& argsJson);

 Q_SIGNALS:
  void settled(const QString& callId, bool ok, const QString& json);
  void event(const QString& name, const QString& json);

 private:
  std::string label_;
  QPointer<QWebEnginePage> page_;
  Dispatcher& dispatcher_;
  EventChannel& events_;
  int sink_id_ = 0;
};

// The text a settled call carries: the result, or the error text as a JSON string.
std::string settled_json(const Result<Json>& result);

}  // namespace ostrel::bus
