#include "bus/web_bridge.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestJob>
#include <array>
#include <atomic>
#include <cstdio>

#include "bus/args.h"
#include "window/web_security.h"

namespace ostrel::bus {
namespace {

// 128 random bits in hex.
std::string new_token() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  std::string token;
  token.reserve(32);
  static constexpr char kHex[] = "0123456789abcdef";
  for (quint32 word : words) {
    for (int shift = 28; shift >= 0; shift -= 4) token.push_back(kHex[(word >> shift) & 0xF]);
  }
  return token;
}

int next_owner_id() {
  static std::atomic<int> next{1};
  return next.fetch_add(1);
}

}  // namespace

std::string AnswerStore::put(int owner, std::string text, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  std::string token = new_token();
  entries_.insert_or_assign(token, Entry{owner, std::move(text), now});
  return token;
}

std::optional<std::string> AnswerStore::take(std::string_view token, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  auto it = entries_.find(std::string(token));
  if (it == entries_.end()) return std::nullopt;
  std::string text = std::move(it->second.text);
  entries_.erase(it);
  return text;
}

void AnswerStore::drop_expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
}

void AnswerStore::drop_expired_locked(Clock::time_point now) {
  std::erase_if(entries_,
                [&](const auto& item) { return now - item.second.stored_at > keep_for_; });
}

void AnswerStore::drop_owner(int owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [owner](const auto& item) { return item.second.owner == owner; });
}

std::size_t AnswerStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

AnswerStore& answer_store() {
  static AnswerStore store;
  return store;
}

std::string settled_json(const Result<Json>& result) {
  if (result.ok()) return to_json_text(result.value());
  return to_json_text(Json(result.error()));
}

Settlement settle(const Result<Json>& result, AnswerStore& store, int owner,
                  std::size_t large_bytes) {
  Settlement settlement{result.ok(), false, settled_json(result)};
  if (settlement.text.size() >= large_bytes) {
    settlement.large = true;
    settlement.text = std::string(kAnswerPathPrefix) + store.put(owner, std::move(settlement.text));
  }
  return settlement;
}

bool serve_large_answer(QWebEngineUrlRequestJob* job) {
  const QString prefix = QString::fromLatin1(kAnswerPathPrefix.data(),
                                             static_cast<qsizetype>(kAnswerPathPrefix.size()));
  const QString path = job->requestUrl().path(QUrl::FullyDecoded);
  if (!path.startsWith(prefix)) return false;
  std::optional<std::string> text;
  if (window::is_app_url(job->initiator())) {
    text = answer_store().take(path.mid(prefix.size()).toStdString());
  }
  if (!text) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return true;
  }
  auto* buffer = new QBuffer(job);  // NOLINT(cppcoreguidelines-owning-memory): the job owns it
  buffer->setData(QByteArray::fromStdString(*text));
  job->reply("application/json", buffer);
  return true;
}

WebBridge::WebBridge(std::string label, QWebEnginePage* page, Dispatcher& dispatcher,
                     EventChannel& events)
    : label_(std::move(label)),
      page_(page),
      dispatcher_(dispatcher),
      events_(events),
      owner_id_(next_owner_id()) {
  sink_id_ = events_.add_sink([this](const std::string& name, const std::string& payload) {
    Q_EMIT event(QString::fromStdString(name), QString::fromStdString(payload));
  });
}

WebBridge::~WebBridge() {
  events_.remove_sink(sink_id_);
  answer_store().drop_owner(owner_id_);
}

void WebBridge::send(const QString& callId, const Result<Json>& result) {
  const Settlement settlement = settle(result, answer_store(), owner_id_);
  const QString text = QString::fromStdString(settlement.text);
  if (settlement.large) {
    Q_EMIT settledLarge(callId, settlement.ok, text);
  } else {
    Q_EMIT settled(callId, settlement.ok, text);
  }
}

void WebBridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
  answer_store().drop_expired();
  const std::string command = name.toStdString();
  if (page_ == nullptr || !window::is_app_url(page_->url())) {
    std::fprintf(stderr, "Refused command %s from a page outside the app\n", command.c_str());
    send(callId, fail("Command " + command + " refused"));
    return;
  }

  Result<Json> args = parse_call_args(command, argsJson.toStdString());
  if (!args.ok()) {
    send(callId, args.take_error());
    return;
  }

  // The window may go away before a background answer.
  QPointer<WebBridge> self(this);
  dispatcher_.dispatch(label_, command, std::move(args).value(),
                       [self, callId](const Result<Json>& r) {
                         if (self != nullptr) self->send(callId, r);
                       });
}

}  // namespace ostrel::bus
