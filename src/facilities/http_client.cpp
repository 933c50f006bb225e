#include "facilities/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <string_view>

namespace ostrel::facilities {
namespace {

constexpr std::size_t kRememberedCancellations = 1024;
constexpr int kMaxRedirects = 20;  // as a browser's fetch

// RFC 9110 token characters (header names, methods).
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Framing and encoding are the client's own: a stale Content-Length would corrupt the message,
// and a chosen Accept-Encoding would hand the UI compressed bytes.
bool is_managed_header(const std::string& lower_name) {
  static constexpr std::array kManaged = {
      "accept-encoding", "connection",        "content-length", "host", "keep-alive", "te",
      "trailer",         "transfer-encoding", "upgrade"};
  return std::find(kManaged.begin(), kManaged.end(), lower_name) != kManaged.end();
}

Result<QByteArray> checked_method(const std::string& method) {
  if (!is_token(method)) return fail("Invalid HTTP method: " + method);
  const std::string up = upper(method);
  if (up == "CONNECT" || up == "TRACE" || up == "TRACK") {
    return fail("HTTP method not allowed: " + method);
  }
  // Standard methods are matched without regard to case, as fetch does; others pass verbatim.
  static constexpr std::array kStandard = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                           "PATCH",  "POST", "PUT"};
  const bool standard = std::find(kStandard.begin(), kStandard.end(), up) != kStandard.end();
  return QByteArray::fromStdString(standard ? up : method);
}

// Repeated names are joined with ", " in order (one field line per name is all the request
// type can carry, and the joined form means the same).
Result<std::vector<std::pair<QByteArray, QByteArray>>> checked_headers(const HttpHeaders& headers) {
  std::vector<std::pair<QByteArray, QByteArray>> merged;
  std::vector<std::string> merged_lower;
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return fail("Invalid header name: " + name);
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("Invalid value for header " + name);
    }
    const std::string key = lower(name);
    if (is_managed_header(key)) continue;
    auto it = std::find(merged_lower.begin(), merged_lower.end(), key);
    if (it == merged_lower.end()) {
      merged_lower.push_back(key);
      merged.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    } else {
      auto& joined = merged[static_cast<std::size_t>(it - merged_lower.begin())].second;
      joined += ", ";
      joined += QByteArray::fromStdString(value);
    }
  }
  return merged;
}

// The error the network layer reports for a complete answer with this status (mirrors Qt's own
// table): such an answer is a response to hand over, not a failure.
QNetworkReply::NetworkError error_for_status(int status) {
  switch (status) {
    case 400:
    case 418:
      return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
      return QNetworkReply::AuthenticationRequiredError;
    case 403:
      return QNetworkReply::ContentAccessDenied;
    case 404:
      return QNetworkReply::ContentNotFoundError;
    case 405:
      return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
      return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
      return QNetworkReply::ContentConflictError;
    case 410:
      return QNetworkReply::ContentGoneError;
    case 500:
      return QNetworkReply::InternalServerError;
    case 501:
      return QNetworkReply::OperationNotImplementedError;
    case 503:
      return QNetworkReply::ServiceUnavailableError;
    default:
      if (status > 500) return QNetworkReply::UnknownServerError;
      if (status >= 400) return QNetworkReply::UnknownContentError;
      return QNetworkReply::NoError;
  }
}

std::optional<int> status_of(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  return status.toInt();
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Fields that describe a body: they go when a redirect drops it (as fetch does).
bool is_body_header(const QByteArray& name) {
  static constexpr std::array kBodyHeaders = {"content-encoding", "content-language",
                                              "content-location", "content-type"};
  const std::string key = lower(name.toStdString());
  return std::find(kBodyHeaders.begin(), kBodyHeaders.end(), key) != kBodyHeaders.end();
}

std::string origin_text(const QUrl& url) {
  return url
      .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::FullyEncoded)
      .toStdString();
}

int default_port(const QUrl& url) { return url.scheme() == QLatin1String("https") ? 443 : 80; }

}  // namespace

bool same_origin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port(default_port(a)) == b.port(default_port(b));
}

bool is_credential_header(std::string_view name) {
  const std::string key = lower(name);
  if (key == "cookie" || key == "authorization" || key == "proxy-authorization") return true;
  static constexpr std::array kParts = {"key", "token", "secret", "auth"};
  return std::any_of(kParts.begin(), kParts.end(),
                     [&key](const char* part) { return key.find(part) != std::string::npos; });
}

std::optional<std::string> redirect_refusal(const QUrl& from, const QUrl& to) {
  const QString scheme = to.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    return "Redirect to a URL scheme that is not allowed: " + scheme.toStdString();
  }
  if (from.scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
    return std::string("Redirect from https to http is not allowed");
  }
  return std::nullopt;
}

struct HttpClient::Request {
  QUrl url;
  QByteArray method;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  std::optional<QByteArray> body;
  std::optional<std::uint32_t> timeout_ms;
  std::string owner;

  // Both owned by their Qt parents (the network access manager, the client) until released.
  QNetworkReply* reply = nullptr;
  QPointer<QTimer> deadline;
  HeadDone pending_send;
  ChunkDone pending_read;
  int redirects = 0;
  bool head_delivered = false;
  bool finished = false;
  // An event stream whose bytes so far stop inside a line.
  bool event_stream = false;
  bool ends_mid_line = false;
  std::optional<std::string> failure;  // the text the next call fails with
  qint64 last_call_ms = 0;
  qint64 last_byte_ms = 0;  // when the server last sent something (or the request went out)
};

HttpClient::HttpClient(HttpLimits limits, QObject* parent)
    : QObject(parent), limits_(limits), network_(new QNetworkAccessManager(this)) {
  // Redirects are answers here; follow_redirect decides on each.
  network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  clock_.start();
  sweeper_.setInterval(limits_.sweep_interval_ms);
  connect(&sweeper_, &QTimer::timeout, this, [this] { sweep(); });
  sweeper_.start();
}

HttpClient::~HttpClient() {
  // Waiting calls are dropped unanswered: the event loop that would deliver them has ended.
  for (auto& [rid, request] : requests_) release(*request);
}

Error HttpClient::not_open(RequestId rid, bool cancelled) {
  if (cancelled) return fail(kRequestCancelled);
  return fail("Unknown request id: " + std::to_string(rid));
}

HttpClient::Request* HttpClient::find(RequestId rid) {
  auto it = requests_.find(rid);
  return it == requests_.end() ? nullptr : it->second.get();
}

qint64 HttpClient::buffered_bytes(RequestId rid) const {
  auto it = requests_.find(rid);
  if (it == requests_.end() || it->second->reply == nullptr) return 0;
  return it->second->reply->bytesAvailable();
}

Result<RequestId> HttpClient::open(HttpRequest wanted) {
  const QUrl url(QString::fromStdString(wanted.url));  // tolerant, as a browser's parser
  if (wanted.url.empty() || !url.isValid() || url.isRelative()) {
    return fail("Invalid URL: " + wanted.url);
  }
  const std::string scheme = url.scheme().toStdString();
  if (scheme != "http" && scheme != "https") return fail("URL scheme not allowed: " + scheme);
  if (url.host().isEmpty()) return fail("Invalid URL: " + wanted.url);

  auto method = checked_method(wanted.method);
  if (!method.ok()) return method.take_error();
  auto headers = checked_headers(wanted.headers);
  if (!headers.ok()) return headers.take_error();
  if (wanted.timeout_ms && *wanted.timeout_ms == 0) return fail("Invalid timeout: 0 ms");
  if (requests_.size() >= limits_.max_requests) {
    return fail("Too many open HTTP requests (" + std::to_string(limits_.max_requests) +
                "); finish or cancel some first");
  }

  auto request = std::make_unique<Request>();
  request->url = url;
  request->method = std::move(method).value();
  request->headers = std::move(headers).value();
  request->body = std::move(wanted.body);
  request->timeout_ms = wanted.timeout_ms;
  request->owner = std::move(wanted.owner);
  request->last_call_ms = clock_.elapsed();

  RequestId rid = next_id_++;
  if (rid == 0) rid = next_id_++;  // after wrapping round
  requests_.emplace(rid, std::move(request));
  return rid;
}

void HttpClient::send(RequestId rid, HeadDone done) {
  Request* r = find(rid);
  if (r == nullptr) return done(not_open(rid, cancelled_.contains(rid)));
  r->last_call_ms = clock_.elapsed();
  if (r->reply != nullptr) {
    return done(fail("Request " + std::to_string(rid) + " was already sent"));
  }

  r->pending_send = std::move(done);
  start_hop(rid, *r);
  if (r->timeout_ms) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): a child of this client, release() deletes it
    r->deadline = new QTimer(this);
    r->deadline->setSingleShot(true);
    connect(r->deadline, &QTimer::timeout, this, [this, rid] {
      const Request* timed = find(rid);
      if (timed == nullptr) return;
      abort_with(rid, "Request timed out after " + std::to_string(*timed->timeout_ms) + " ms");
    });
    r->deadline->start(static_cast<int>(std::min<std::uint32_t>(*r->timeout_ms, INT32_MAX)));
  }
}

void HttpClient::start_hop(RequestId rid, Request& r) {
  // Every request goes out as asked for: no cache, no cookie jar, no stored credentials.
  QNetworkRequest request(r.url);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  // HTTP/1.1 only: its read buffer limit holds back an unread answer at the socket (see header).
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  for (const auto& [name, value] : r.headers) request.setRawHeader(name, value);

  // A custom request for every method: the client adds no Content-Type of its own.
  r.reply = r.body ? network_->sendCustomRequest(request, r.method, *r.body)
                   : network_->sendCustomRequest(request, r.method);
  r.reply->setReadBufferSize(limits_.read_buffer_bytes);
  r.last_byte_ms = clock_.elapsed();
  connect(r.reply, &QNetworkReply::metaDataChanged, this, [this, rid] { on_head(rid); });
  connect(r.reply, &QNetworkReply::readyRead, this, [this, rid] { on_data(rid); });
  connect(r.reply, &QNetworkReply::finished, this, [this, rid] { on_finished(rid); });
}

bool HttpClient::follow_redirect(RequestId rid) {
  Request* r = find(rid);
  if (r == nullptr || r->reply == nullptr) return false;
  const QNetworkReply& reply = *r->reply;
  const auto status = status_of(reply);
  if (!status || !is_redirect_status(*status) || !reply.hasRawHeader("location")) return false;

  const QUrl from = reply.url();
  const QUrl to = from.resolved(QUrl::fromEncoded(reply.rawHeader("location")));
  if (auto refusal = redirect_refusal(from, to)) {
    fail_and_forget(rid, std::move(*refusal));
    return true;
  }
  if (!to.isValid() || to.host().isEmpty()) {
    fail_and_forget(rid, "Redirect to an invalid URL");
    return true;
  }
  if (++r->redirects > kMaxRedirects) {
    fail_and_forget(rid, "Too many redirects");
    return true;
  }

  // As fetch: a 303 (but for HEAD), and a 301 or 302 after a POST, go on as a GET without body.
  const bool to_get = (*status == 303 && r->method != "HEAD") ||
                      ((*status == 301 || *status == 302) && r->method == "POST");
  if (to_get) {
    r->method = "GET";
    r->body.reset();
    std::erase_if(r->headers, [](const auto& field) { return is_body_header(field.first); });
  }
  if (!same_origin(from, to)) {
    // The body is as private as the headers, and cannot be sent without them making sense.
    if (r->body && !r->body->isEmpty()) {
      fail_and_forget(rid, "Redirect to another origin (" + origin_text(to) +
                               ") would resend the request body; not followed");
      return true;
    }
    std::erase_if(r->headers, [](const auto& field) {
      return is_credential_header(field.first.toStdString());
    });
  }

  drop_reply(*r);
  r->url = to;
  start_hop(rid, *r);
  return true;
}

void HttpClient::read(RequestId rid, ChunkDone done) {
  Request* r = find(rid);
  if (r == nullptr) return done(not_open(rid, cancelled_.contains(rid)));
  r->last_call_ms = clock_.elapsed();
  if (!r->head_delivered) {
    return done(fail("Request " + std::to_string(rid) +
                     " has no response yet: read after http.send has answered"));
  }
  if (r->pending_read) {
    return done(fail("Another read is already waiting on request " + std::to_string(rid)));
  }
  r->pending_read = std::move(done);
  serve_read(rid);
}

void HttpClient::cancel_owner(const std::string& owner) {
  if (owner.empty()) return;
  std::vector<RequestId> owned;
  for (const auto& [rid, r] : requests_) {
    if (r->owner == owner) owned.push_back(rid);
  }
  for (RequestId rid : owned) cancel(rid);
}

void HttpClient::cancel(RequestId rid) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return;
  std::unique_ptr<Request> request = std::move(it->second);
  requests_.erase(it);
  cancelled_.insert(rid);
  while (cancelled_.size() > kRememberedCancellations) cancelled_.erase(cancelled_.begin());
  release(*request);
  if (request->pending_send) request->pending_send(fail(kRequestCancelled));
  if (request->pending_read) request->pending_read(fail(kRequestCancelled));
}

void HttpClient::on_head(RequestId rid) {
  Request* r = find(rid);
  if (r == nullptr || r->head_delivered) return;
  r->last_byte_ms = clock_.elapsed();
  const auto status = status_of(*r->reply);
  if (!status || *status < 200) return;  // interim heads (1xx) are not the answer
  if (follow_redirect(rid)) return;
  deliver_head(*r);
}

void HttpClient::on_data(RequestId rid) {
  if (Request* r = find(rid)) r->last_byte_ms = clock_.elapsed();
  on_head(rid);  // in case the head was not announced on its own
  serve_read(rid);
}

void HttpClient::on_finished(RequestId rid) {
  Request* r = find(rid);
  if (r == nullptr) return;
  const QNetworkReply& reply = *r->reply;
  const auto status = status_of(reply);
  if (!r->head_delivered && status && *status >= 200 && follow_redirect(rid)) return;
  r->finished = true;
  if (r->deadline) r->deadline->stop();
  const bool failed = reply.error() != QNetworkReply::NoError &&
                      !(status && reply.error() == error_for_status(*status));
  if (!r->head_delivered) {
    if (failed || !status) {
      fail_and_forget(
          rid, failed ? reply.errorString().toStdString() : "the server sent no HTTP status");
      return;
    }
    deliver_head(*r);
    r = find(rid);
    if (r == nullptr) return;
  }
  if (failed) r->failure = "Failed to read response body: " + reply.errorString().toStdString();
  serve_read(rid);
}

void HttpClient::abort_with(RequestId rid, std::string text) {
  Request* r = find(rid);
  if (r == nullptr || r->finished) return;
  QObject::disconnect(r->reply, nullptr, this, nullptr);
  r->reply->abort();
  if (r->deadline) r->deadline->stop();
  r->finished = true;
  r->failure = std::move(text);
  if (r->pending_send || r->pending_read) fail_and_forget(rid, *r->failure);
}

void HttpClient::deliver_head(Request& r) {
  const QNetworkReply& reply = *r.reply;
  HttpHead head;
  head.status = status_of(reply).value_or(0);
  head.status_text =
      reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  head.url = reply.url().adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    head.headers.emplace_back(name.toStdString(), value.toStdString());
  }
  r.head_delivered = true;
  r.event_stream = reply.header(QNetworkRequest::ContentTypeHeader)
                       .toString()
                       .startsWith(QStringLiteral("text/event-stream"), Qt::CaseInsensitive);
  HeadDone done = std::move(r.pending_send);
  r.pending_send = nullptr;
  if (done) done(std::move(head));
}

void HttpClient::serve_read(RequestId rid) {
  Request* r = find(rid);
  if (r == nullptr || !r->pending_read) return;
  QNetworkReply& reply = *r->reply;
  // Bytes that arrived before a network failure are handed over first; an aborted reply (time
  // limit) holds none.
  if (reply.isOpen() && reply.bytesAvailable() > 0) {
    ChunkDone done = std::move(r->pending_read);
    r->pending_read = nullptr;
    QByteArray bytes = reply.read(limits_.max_chunk_bytes);
    if (!bytes.isEmpty()) r->ends_mid_line = bytes.back() != '\n' && bytes.back() != '\r';
    done(HttpChunk{std::move(bytes), false});
    return;
  }
  if (!r->finished) return;  // readyRead or finished wakes us
  // Qt 6.4 can finish a chunked answer whose connection closed between chunks as if it had
  // ended, and a close ends an answer without a length: an event stream stopping inside a line
  // was cut, and its last event would be lost without a word.
  if (!r->failure && r->event_stream && r->ends_mid_line) r->failure = kEventCut;
  if (r->failure) {
    fail_and_forget(rid, *r->failure);
    return;
  }
  ChunkDone done = std::move(r->pending_read);
  forget(rid);
  done(HttpChunk{std::nullopt, true});
}

void HttpClient::fail_and_forget(RequestId rid, std::string text) {
  Request* r = find(rid);
  if (r == nullptr) return;
  const Error error = fail(std::move(text));
  HeadDone send = std::move(r->pending_send);
  ChunkDone read = std::move(r->pending_read);
  forget(rid);
  if (send) send(error);
  if (read) read(error);
}

void HttpClient::release(Request& request) {
  // Later, not now: this may run inside a signal of the timer or the reply.
  if (request.deadline) {
    request.deadline->stop();
    request.deadline->deleteLater();
  }
  drop_reply(request);
}

void HttpClient::drop_reply(Request& request) {
  if (request.reply == nullptr) return;
  QObject::disconnect(request.reply, nullptr, this, nullptr);
  request.reply->abort();
  request.reply->deleteLater();
  request.reply = nullptr;
}

void HttpClient::forget(RequestId rid) {
  auto it = requests_.find(rid);
  if (it == requests_.end()) return;
  std::unique_ptr<Request> request = std::move(it->second);
  requests_.erase(it);
  release(*request);
}

void HttpClient::sweep() {
  const qint64 now = clock_.elapsed();
  std::vector<RequestId> idle;
  std::vector<RequestId> silent;
  for (const auto& [rid, r] : requests_) {
    const bool waiting = r->pending_send || r->pending_read;
    if (!waiting) {
      if (now - r->last_call_ms >= limits_.idle_limit_ms) idle.push_back(rid);
    } else if (!r->finished &&
               now - std::max(r->last_byte_ms, r->last_call_ms) >= limits_.silence_limit_ms) {
      silent.push_back(rid);
    }
  }
  for (RequestId rid : idle) forget(rid);
  for (RequestId rid : silent) {
    abort_with(rid, "No data from the server for " + std::to_string(limits_.silence_limit_ms) +
                        " ms; request ended");
  }
}

}  // namespace ostrel::facilities
