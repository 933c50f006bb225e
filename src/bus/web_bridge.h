#pragma once
// The object each web view reaches over its QWebChannel. It knows its window's label, refuses
// calls from pages that are not the app's own, and forwards events to its page.
// Thread rule: lives on and is called on the event-loop thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bus/dispatcher.h"
#include "bus/event_channel.h"

class QWebEnginePage;
class QWebEngineUrlRequestJob;

namespace ostrel::bus {

// From this many bytes of JSON text on, an answer goes outside the channel's message: the
// channel's own JSON handling of the text and the page's second parse then cost more than a
// load from the app scheme, whose round trip adds about 3 ms to a call.
inline constexpr std::size_t kLargeAnswerBytes = std::size_t{4} << 20;

// The app scheme serves a large answer at this path followed by its token.
inline constexpr std::string_view kAnswerPathPrefix = "/__bus/answers/";

// Large answers waiting for their page to load them. An answer is handed out once; one not
// loaded within `keep_for` is dropped (its page reloaded or went away).
// Thread rule: any thread.
class AnswerStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AnswerStore(std::chrono::milliseconds keep_for = std::chrono::seconds(60))
      : keep_for_(keep_for) {}

  // Keeps `text` for the bridge `owner`; answers with an unguessable token.
  std::string put(int owner, std::string text, Clock::time_point now = Clock::now());
  std::optional<std::string> take(std::string_view token, Clock::time_point now = Clock::now());
  void drop_expired(Clock::time_point now = Clock::now());
  void drop_owner(int owner);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    int owner = 0;
    std::string text;
    Clock::time_point stored_at;
  };
  void drop_expired_locked(Clock::time_point now);

  std::chrono::milliseconds keep_for_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The store the app scheme serves from.
AnswerStore& answer_store();

// How a settled call crosses to its page: its JSON text inside the channel's message or, from
// `large_bytes` on, the path the page loads it from.
struct Settlement {
  bool ok = false;
  bool large = false;
  std::string text;  // the JSON text (the result, or the error as a JSON string), or the path
};
Settlement settle(const Result<Json>& result, AnswerStore& store, int owner,
                  std::size_t large_bytes = kLargeAnswerBytes);

// Answers a request of the app scheme for a large answer; false when `job` asks for anything
// else. Only the app's own pages get an answer, and each answer only once.
bool serve_large_answer(QWebEngineUrlRequestJob* job);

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
  // A large answer: the page loads its JSON text from `path` on the app scheme.
  void settledLarge(const QString& callId, bool ok, const QString& path);
  void event(const QString& name, const QString& json);

 private:
  void send(const QString& callId, const Result<Json>& result);

  std::string label_;
  QPointer<QWebEnginePage> page_;
  Dispatcher& dispatcher_;
  EventChannel& events_;
  int sink_id_ = 0;
  int owner_id_ = 0;
};

// The text a settled call carries: the result, or the error text as a JSON string.
std::string settled_json(const Result<Json>& result);

}  // namespace ostrel::bus
