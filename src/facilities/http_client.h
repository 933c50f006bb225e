#pragma once
// The core's HTTP client for the UI layer: a request is opened, sent (answering with the response
// head), its body read chunk by chunk as the network delivers it, and cancelled at any point.
//
// Thread rule: every member is called on the event-loop thread, where the network access manager
// and its replies live; callbacks run there too, so there are no locks.
// Never logs anything about a request: URLs, headers and bodies carry API keys.
//
// Redirects are followed here, not by the network layer, so that each hop is checked: a hop to
// another origin loses the request's credentials, and one that would resend the body there is
// refused. Every exchange uses HTTP/1.1: the network layer holds back an unread HTTP/2 answer only
// in its own thread, without limit, while HTTP/1.1 stops reading the socket once
// `read_buffer_bytes` are waiting.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

class QNetworkAccessManager;

namespace ostrel::facilities {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using RequestId = std::uint32_t;

struct HttpRequest {
  std::string url;
  std::string method;
  HttpHeaders headers;  // repeated names allowed
  std::optional<QByteArray> body;
  std::optional<std::uint32_t> timeout_ms;  // for the whole exchange; none: no limit
  // The window whose page opened it (cancel_owner ends them all); empty: none.
  std::string owner;
};

struct HttpHead {
  int status = 0;
  std::string status_text;
  std::string url;  // final, after redirects
  HttpHeaders headers;
};

struct HttpChunk {
  std::optional<QByteArray> bytes;  // none once the body has ended (then done is true)
  bool done = false;
};

struct HttpLimits {
  std::size_t max_requests = 256;
  // Bytes the network layer may hold per request before it stops reading the socket.
  qint64 read_buffer_bytes = qint64{1} << 20;
  qint64 max_chunk_bytes = qint64{256} << 10;
  // A request with no call waiting and no call for this long is dropped.
  int idle_limit_ms = 5 * 60 * 1000;
  // A request with a call waiting whose server has sent nothing for this long ends with an
  // error: a stream gone silent, or a head that never comes (long enough for an answer that is
  // generated whole before its head is sent).
  int silence_limit_ms = 10 * 60 * 1000;
  int sweep_interval_ms = 60 * 1000;
};

inline constexpr const char* kRequestCancelled = "Request cancelled";
inline constexpr const char* kEventCut =
    "Failed to read response body: the connection closed in the middle of an event";

// Why a redirect from `from` to `to` is not followed, or nothing when it may be: only http and
// https targets, and never from https down to http (as a browser's fetch).
std::optional<std::string> redirect_refusal(const QUrl& from, const QUrl& to);

// Scheme, host and port (the scheme's default when none is given) are the same.
bool same_origin(const QUrl& a, const QUrl& b);

// Header fields that must not follow a redirect to another origin: cookies, authorization, and
// any name holding "key", "token", "secret" or "auth" (x-api-key, Ocp-Apim-Subscription-Key, ...).
bool is_credential_header(std::string_view name);

class HttpClient final : public QObject {
 public:
  explicit HttpClient(HttpLimits limits = {}, QObject* parent = nullptr);
  ~HttpClient() override;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  using HeadDone = std::function<void(Result<HttpHead>)>;
  using ChunkDone = std::function<void(Result<HttpChunk>)>;

  // Checks the request; nothing goes out before send().
  Result<RequestId> open(HttpRequest wanted);
  // Answers once the head of the final response (after redirects) has arrived.
  void send(RequestId rid, HeadDone done);
  // Answers with the bytes buffered so far, or waits until some arrive or the body ends.
  void read(RequestId rid, ChunkDone done);
  // Aborts; a waiting send or read fails with "Request cancelled". Unknown ids are ignored.
  void cancel(RequestId rid);
  // Cancels every request `owner` opened (its page is reloading, navigating or gone).
  void cancel_owner(const std::string& owner);

  [[nodiscard]] std::size_t open_requests() const { return requests_.size(); }
  // Bytes received but not read yet (0 for an unknown id).
  [[nodiscard]] qint64 buffered_bytes(RequestId rid) const;

 private:
  struct Request;

  Request* find(RequestId rid);
  // The failure for a call on an id that is not open.
  static Error not_open(RequestId rid, bool cancelled);
  void on_head(RequestId rid);
  void on_data(RequestId rid);
  void on_finished(RequestId rid);
  // Puts the request's current hop on the wire.
  void start_hop(RequestId rid, Request& r);
  // When the reply is a redirect to follow, follows it (or fails the request) and answers true.
  bool follow_redirect(RequestId rid);
  // Ends the exchange now; the waiting call, or else the next one, fails with `text`.
  void abort_with(RequestId rid, std::string text);
  static void deliver_head(Request& request);
  void serve_read(RequestId rid);
  void fail_and_forget(RequestId rid, std::string text);  // by value: it may live in the request
  void forget(RequestId rid);
  void release(Request& request);
  void drop_reply(Request& request);
  void sweep();

  HttpLimits limits_;
  QNetworkAccessManager* network_;  // child of this
  std::map<RequestId, std::unique_ptr<Request>> requests_;
  std::set<RequestId> cancelled_;  // recent cancellations, bounded
  RequestId next_id_ = 1;
  QElapsedTimer clock_;  // for idle times
  QTimer sweeper_;
};

}  // namespace ostrel::facilities
