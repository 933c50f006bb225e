// The http.* bus rows against a real HTTP server on the loopback interface (a QTcpServer that
// speaks just enough HTTP/1.1 and lets each test decide when to send what).

#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "bus/dispatcher.h"
#include "facilities/http_client.h"
#include "facilities/http_commands.h"

namespace ostrel {
namespace {

using facilities::HttpClient;
using facilities::HttpLimits;

// Runs the event loop until `done` holds (or a generous safety limit passes).
template <class Pred>
bool pump_until(Pred done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

void pump_for(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// ---- a small HTTP/1.1 server -------------------------------------------------------------

struct Received {
  QByteArray method;
  QByteArray path;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // one entry per field line
  QByteArray body;

  [[nodiscard]] std::vector<QByteArray> values(const QByteArray& name) const {
    std::vector<QByteArray> out;
    for (const auto& [n, v] : headers) {
      if (n.compare(name, Qt::CaseInsensitive) == 0) out.push_back(v);
    }
    return out;
  }
};

enum class Framing { length, chunked, close };

QByteArray chunk(const QByteArray& data) {
  return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

QByteArray head(int status, const QByteArray& reason,
                const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out;
}

void respond(QTcpSocket& socket, int status, const QByteArray& reason,
             std::vector<std::pair<QByteArray, QByteArray>> headers, const QByteArray& body,
             Framing framing) {
  headers.emplace_back("Connection", "close");
  if (framing == Framing::length) {
    headers.emplace_back("Content-Length", QByteArray::number(body.size()));
  }
  if (framing == Framing::chunked) headers.emplace_back("Transfer-Encoding", "chunked");
  QByteArray out = head(status, reason, headers) + "\r\n";
  if (framing == Framing::chunked) {
    // Several chunks, so the client has to join them.
    for (qsizetype at = 0; at < body.size(); at += 7) out += chunk(body.mid(at, 7));
    out += "0\r\n\r\n";
  } else {
    out += body;
  }
  socket.write(out);
  socket.disconnectFromHost();
}

class TestServer : public QObject {
 public:
  using Handler = std::function<void(const Received&, QTcpSocket&)>;

  TestServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
  }

  void route(const QByteArray& path, Handler handler) { routes_[path] = std::move(handler); }
  [[nodiscard]] std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
  }
  [[nodiscard]] quint16 port() const { return server_.serverPort(); }

  std::vector<Received> received;

 private:
  void accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        parse(*socket, *buffer);
      });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  }

  void parse(QTcpSocket& socket, QByteArray& buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    Received r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> start = lines[0].trimmed().split(' ');
    r.method = start.value(0);
    r.path = start.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      QByteArray name = lines[i].left(colon).trimmed();
      QByteArray value = lines[i].mid(colon + 1).trimmed();
      if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
      r.headers.emplace_back(std::move(name), std::move(value));
    }
    if (buffer.size() < end + 4 + length) return;  // body still arriving
    r.body = buffer.mid(end + 4, length);
    buffer.clear();
    received.push_back(r);
    auto it = routes_.find(r.path);
    if (it == routes_.end()) {
      respond(socket, 404, "Not Found", {}, "no route", Framing::length);
      return;
    }
    it->second(r, socket);
  }

  QTcpServer server_;
  std::map<QByteArray, Handler> routes_;
};

// ---- the bus under test ------------------------------------------------------------------

using Pending = std::shared_ptr<std::optional<Result<Json>>>;

class HttpBus {
 public:
  explicit HttpBus(HttpLimits limits = {})
      : runner_(bus::make_qt_task_runner()), client_(limits), dispatcher_(table_, *runner_) {
    facilities::register_http_commands(table_, client_);
  }

  Pending start(const std::string& name, const Json& args, const std::string& window = "main") {
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    dispatcher_.dispatch(window, name, args,
                         [answer](const Result<Json>& r) { answer->emplace(r); });
    return answer;
  }

  static Result<Json> wait(const Pending& pending) {
    if (!pump_until([&pending] { return pending->has_value(); })) return fail("no answer");
    return **pending;
  }

  Result<Json> call(const std::string& name, const Json& args) { return wait(start(name, args)); }

  std::uint32_t open(const std::string& url, const std::string& method = "GET",
                     Json headers = Json::array(), Json body = nullptr, Json timeout = nullptr) {
    auto r = call("http.open", Json{{"url", url},
                                    {"method", method},
                                    {"headers", std::move(headers)},
                                    {"body", std::move(body)},
                                    {"timeoutMs", std::move(timeout)}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->get<std::uint32_t>() : 0;
  }

  Result<Json> send(std::uint32_t rid) { return call("http.send", Json{{"rid", rid}}); }
  Result<Json> read(std::uint32_t rid) { return call("http.read", Json{{"rid", rid}}); }
  Pending start_read(std::uint32_t rid) { return start("http.read", Json{{"rid", rid}}); }
  Result<Json> cancel(std::uint32_t rid) { return call("http.cancel", Json{{"rid", rid}}); }

  struct Body {
    QByteArray bytes;
    int chunks = 0;
    std::optional<std::string> error;
  };
  // Reads until the end or an error.
  Body read_all(std::uint32_t rid) {
    Body body;
    for (;;) {
      auto r = read(rid);
      if (!r.ok()) {
        body.error = r.error();
        return body;
      }
      if (r->at("done").get<bool>()) {
        EXPECT_TRUE(r->at("chunk").is_null());
        return body;
      }
      body.bytes += QByteArray::fromBase64(QByteArray::fromStdString(r->at("chunk")));
      ++body.chunks;
    }
  }

  HttpClient& client() { return client_; }

 private:
  std::unique_ptr<bus::TaskRunner> runner_;
  bus::CommandTable table_;
  HttpClient client_;
  bus::Dispatcher dispatcher_;
};

std::string b64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

std::string header_value(const Json& head, const std::string& name) {
  std::string out;
  for (const auto& pair : head.at("headers")) {
    if (QString::fromStdString(pair[0]).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0) {
      out = pair[1];
    }
  }
  return out;
}

class HttpTest : public ::testing::Test {
 protected:
  TestServer server;
  HttpBus bus;
};

// ---- whole answers -----------------------------------------------------------------------

TEST_F(HttpTest, AnswersOfEveryStatusAndFramingAreHandedOverWhole) {
  struct Case {
    const char* path;
    int status;
    const char* reason;
    const char* content_type;
    QByteArray body;
    Framing framing;
  };
  const Case cases[] = {
      {"/ok", 200, "OK", "text/plain", "hello, world", Framing::length},
      {"/unauthorized", 401, "Unauthorized", "application/json",
       R"({"error":{"message":"Incorrect API key provided"}})", Framing::length},
      {"/no-length", 200, "OK", "text/event-stream", "data: {\"a\":1}\n\ndata: [DONE]\n\n",
       Framing::close},
      {"/chunked", 200, "OK", "text/event-stream", "data: {\"text\":\"chunked body\"}\n\n",
       Framing::chunked},
      {"/server-error", 500, "Internal Server Error", "application/json",
       R"({"message":"overloaded"})", Framing::length},
      {"/teapot", 418, "I'm a teapot", "text/plain", "short and stout", Framing::close},
      {"/not-found", 404, "Not Found", "application/json", R"({"message":"no model"})",
       Framing::chunked},
      {"/no-content", 204, "No Content", "text/plain", "", Framing::close},
  };
  for (const auto& c : cases) {
    server.route(c.path, [&c](const Received&, QTcpSocket& socket) {
      respond(socket, c.status, c.reason, {{"Content-Type", c.content_type}}, c.body, c.framing);
    });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto rid = bus.open(server.url(c.path));
    auto head = bus.send(rid);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->at("status"), c.status);
    EXPECT_EQ(head->at("statusText"), c.reason);
    EXPECT_EQ(head->at("url"), server.url(c.path));
    EXPECT_EQ(header_value(*head, "content-type"), c.content_type);
    auto body = bus.read_all(rid);
    EXPECT_FALSE(body.error) << *body.error;
    EXPECT_EQ(body.bytes, c.body);
    // The request is forgotten once its end was read.
    auto again = bus.read(rid);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Unknown request id: " + std::to_string(rid));
  }
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

TEST_F(HttpTest, BinaryBodiesRoundTripExactly) {
  server.route("/echo", [](const Received& r, QTcpSocket& socket) {
    respond(socket, 200, "OK", {{"Content-Type", "application/octet-stream"}}, r.body,
            Framing::length);
  });
  QByteArray every_byte;
  for (int i = 0; i < 256; ++i) every_byte.append(static_cast<char>(i));
  QByteArray noise(qsizetype{300} * 1024, '\0');  // several read chunks
  QRandomGenerator rng(7);
  for (auto& b : noise) b = static_cast<char>(rng.bounded(256));
  const QByteArray bodies[] = {every_byte, every_byte.repeated(3) + noise, QByteArray("\0\r\n", 3)};

  for (const QByteArray& sent : bodies) {
    const auto count = server.received.size();
    const auto rid = bus.open(server.url("/echo"), "POST",
                              Json::array({Json::array({"Content-Type", "audio/wav"})}), b64(sent));
    ASSERT_TRUE(bus.send(rid).ok());
    auto body = bus.read_all(rid);
    EXPECT_FALSE(body.error);
    EXPECT_EQ(body.bytes, sent);
    ASSERT_EQ(server.received.size(), count + 1);
    EXPECT_EQ(server.received.back().body, sent);
    EXPECT_EQ(server.received.back().method, "POST");
    EXPECT_EQ(server.received.back().values("content-type"), std::vector<QByteArray>{"audio/wav"});
  }
}

TEST_F(HttpTest, RequestHeadersAndMethodsGoOutAsGiven) {
  server.route("/echo", [](const Received& r, QTcpSocket& socket) {
    respond(socket, 200, "OK", {}, r.method, Framing::length);
  });
  const Json headers = Json::parse(R"([
      ["Authorization", "Bearer sk-test"],
      ["X-Dup", "first"],
      ["x-dup", "second"],
      ["Content-Length", "999"],
      ["Accept-Encoding", "br"]])");
  const auto rid = bus.open(server.url("/echo"), "post", headers, b64("{}"));
  ASSERT_TRUE(bus.send(rid).ok());
  EXPECT_EQ(bus.read_all(rid).bytes, "POST");  // standard methods are normalised
  ASSERT_EQ(server.received.size(), 1U);
  const Received& r = server.received[0];
  EXPECT_EQ(r.values("authorization"), std::vector<QByteArray>{"Bearer sk-test"});
  // Both values of the repeated name arrive, in order.
  std::vector<QByteArray> dup = r.values("x-dup");
  ASSERT_FALSE(dup.empty());
  EXPECT_EQ(dup.size() == 1 ? dup[0] : dup[0] + ", " + dup[1], "first, second");
  // Framing stays the client's: the real length is sent, compression is decoded for the UI.
  EXPECT_EQ(r.values("content-length"), std::vector<QByteArray>{"2"});
  EXPECT_NE(r.values("accept-encoding"), std::vector<QByteArray>{"br"});
  EXPECT_TRUE(r.values("content-type").empty());  // none added when none was given

  // A method that is not one of the standard ones passes verbatim.
  const auto custom = bus.open(server.url("/echo"), "PROPFIND");
  ASSERT_TRUE(bus.send(custom).ok());
  EXPECT_EQ(bus.read_all(custom).bytes, "PROPFIND");
}

TEST_F(HttpTest, RedirectsAreFollowedAndTheFinalUrlReported) {
  server.route("/final", [](const Received& r, QTcpSocket& socket) {
    respond(socket, 200, "OK", {{"X-Final", "yes"}}, r.method + " " + r.body, Framing::length);
  });
  server.route("/moved", [this](const Received&, QTcpSocket& socket) {
    respond(socket, 302, "Found", {{"Location", server.url("/final").c_str()}}, "",
            Framing::length);
  });
  server.route("/twice", [](const Received&, QTcpSocket& socket) {
    respond(socket, 307, "Temporary Redirect", {{"Location", "/moved"}}, "", Framing::length);
  });
  server.route("/see-other", [](const Received&, QTcpSocket& socket) {
    respond(socket, 303, "See Other", {{"Location", "/final"}}, "", Framing::length);
  });
  server.route("/to-file", [](const Received&, QTcpSocket& socket) {
    respond(socket, 302, "Found", {{"Location", "file:///etc/hostname"}}, "", Framing::length);
  });

  server.route("/keep", [](const Received&, QTcpSocket& socket) {
    respond(socket, 307, "Temporary Redirect", {{"Location", "/final"}}, "", Framing::length);
  });

  struct Case {
    const char* path;
    const char* method;
    Json body;
    const char* answer;  // the method and body the final address received
  };
  const Case cases[] = {
      {"/moved", "GET", nullptr, "GET "},
      {"/twice", "GET", nullptr, "GET "},
      {"/see-other", "POST", b64("payload"), "GET "},     // a 303 turns the request into a GET
      {"/keep", "POST", b64("payload"), "POST payload"},  // a 307 keeps method and body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto rid = bus.open(server.url(c.path), c.method, Json::array(), c.body);
    auto head = bus.send(rid);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->at("status"), 200);
    EXPECT_EQ(head->at("url"), server.url("/final"));
    EXPECT_EQ(header_value(*head, "x-final"), "yes");
    EXPECT_EQ(header_value(*head, "location"), "");  // the redirect's own head is not reported
    EXPECT_EQ(bus.read_all(rid).bytes, c.answer);
  }

  server.route("/loop", [](const Received&, QTcpSocket& socket) {
    respond(socket, 302, "Found", {{"Location", "/loop"}}, "", Framing::length);
  });
  // Never from the network to a local file, and not round in circles for ever.
  const std::pair<const char*, const char*> refused[] = {
      {"/to-file", "Redirect to a URL scheme that is not allowed: file"},
      {"/loop", "Too many redirects"},
  };
  for (const auto& [path, error] : refused) {
    const auto rid = bus.open(server.url(path));
    auto head = bus.send(rid);
    ASSERT_FALSE(head.ok()) << path;
    EXPECT_EQ(head.error(), error);
  }
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

TEST(HttpRedirects, OnlyToHttpAndNeverDownFromHttps) {
  struct Case {
    const char* from;
    const char* to;
    const char* refusal;  // empty: followed
  };
  const Case cases[] = {
      {"http://a.test/x", "http://b.test/y", ""},
      {"http://a.test/x", "https://b.test/y", ""},
      {"https://a.test/x", "https://b.test/y", ""},
      {"https://a.test/x", "http://a.test/y", "Redirect from https to http is not allowed"},
      {"https://a.test/x", "file:///etc/passwd",
       "Redirect to a URL scheme that is not allowed: file"},
      {"http://a.test/x", "ftp://a.test/y", "Redirect to a URL scheme that is not allowed: ftp"},
      {"http://a.test/x", "data:text/plain,hi",
       "Redirect to a URL scheme that is not allowed: data"},
  };
  for (const auto& c : cases) {
    const auto refusal = facilities::redirect_refusal(QUrl(c.from), QUrl(c.to));
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.from << " -> " << c.to;
  }
}

TEST(HttpRedirects, CredentialHeadersAreKnownByName) {
  const std::pair<const char*, bool> cases[] = {
      {"Authorization", true},
      {"Proxy-Authorization", true},
      {"Cookie", true},
      {"x-api-key", true},
      {"X-Goog-Api-Key", true},
      {"Ocp-Apim-Subscription-Key", true},
      {"X-Auth-Token", true},
      {"X-Client-Secret", true},
      {"anthropic-version", false},
      {"Content-Type", false},
      {"Accept", false},
      {"User-Agent", false},
  };
  for (const auto& [name, credential] : cases) {
    EXPECT_EQ(facilities::is_credential_header(name), credential) << name;
  }
  EXPECT_TRUE(facilities::same_origin(QUrl("https://a.test/x"), QUrl("https://a.test:443/y")));
  EXPECT_FALSE(facilities::same_origin(QUrl("https://a.test/x"), QUrl("https://a.test:8443/x")));
  EXPECT_FALSE(facilities::same_origin(QUrl("http://a.test/x"), QUrl("https://a.test/x")));
  EXPECT_FALSE(facilities::same_origin(QUrl("http://a.test/x"), QUrl("http://b.a.test/x")));
}

// A redirects to B, another origin (another port of the same host).
TEST(HttpRedirects, CredentialsAndBodiesDoNotFollowToAnotherOrigin) {
  TestServer a;
  TestServer b;
  HttpBus bus;
  const auto echo = [](const Received& r, QTcpSocket& socket) {
    respond(socket, 200, "OK", {}, r.method + " " + r.body, Framing::length);
  };
  b.route("/land", echo);
  a.route("/land", echo);
  const std::string elsewhere = b.url("/land");
  const std::pair<const char*, int> redirects[] = {
      {"/302", 302}, {"/307", 307}, {"/308", 308}, {"/301", 301}};
  for (const auto& [path, status] : redirects) {
    a.route(path, [&elsewhere, status = status](const Received&, QTcpSocket& socket) {
      respond(socket, status, "Moved", {{"Location", elsewhere.c_str()}}, "", Framing::length);
    });
  }
  a.route("/same", [](const Received&, QTcpSocket& socket) {
    respond(socket, 307, "Temporary Redirect", {{"Location", "/land"}}, "", Framing::length);
  });

  const Json headers = Json::parse(R"([
      ["Authorization", "Bearer sk-secret"],
      ["x-api-key", "sk-ant-secret"],
      ["X-Goog-Api-Key", "goog-secret"],
      ["Ocp-Apim-Subscription-Key", "azure-secret"],
      ["Cookie", "session=secret"],
      ["Proxy-Authorization", "Basic secret"],
      ["X-Auth-Token", "token-secret"],
      ["Content-Type", "application/json"],
      ["X-Trace", "kept"]])");
  const std::vector<QByteArray> credentials = {
      "authorization", "x-api-key",           "x-goog-api-key", "ocp-apim-subscription-key",
      "cookie",        "proxy-authorization", "x-auth-token"};

  struct Case {
    const char* path;
    const char* method;
    Json body;
    const char* landed;  // what B received: method and body
  };
  const Case followed[] = {
      {"/302", "GET", nullptr, "GET "},
      {"/307", "GET", nullptr, "GET "},
      {"/308", "GET", nullptr, "GET "},
      {"/302", "POST", b64("{\"q\":1}"), "GET "},  // becomes a GET without its body
      {"/301", "POST", b64("{\"q\":1}"), "GET "},
  };
  for (const auto& c : followed) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    b.received.clear();
    const auto rid = bus.open(a.url(c.path), c.method, headers, c.body);
    auto head = bus.send(rid);
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->at("url"), elsewhere);
    EXPECT_EQ(bus.read_all(rid).bytes, c.landed);
    ASSERT_EQ(b.received.size(), 1U);
    for (const QByteArray& name : credentials) {
      EXPECT_TRUE(b.received[0].values(name).empty()) << name.toStdString() << " reached B";
    }
    EXPECT_EQ(b.received[0].values("x-trace"), std::vector<QByteArray>{"kept"});
    if (std::string(c.method) == "POST") {
      EXPECT_TRUE(b.received[0].values("content-type").empty());
    }
  }

  // A 307 or 308 would resend the body, and the body goes with the credentials: refused.
  b.received.clear();
  // So would a 301 or 302 after any method but POST.
  const std::pair<const char*, const char*> resent[] = {
      {"/307", "POST"}, {"/308", "POST"}, {"/302", "PUT"}, {"/301", "PATCH"}};
  for (const auto& [path, method] : resent) {
    SCOPED_TRACE(std::string(method) + " " + path);
    const auto rid = bus.open(a.url(path), method, headers, b64("{\"prompt\":\"private\"}"));
    auto head = bus.send(rid);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error(),
              "Redirect to another origin (http://127.0.0.1:" + std::to_string(b.port()) +
                  ") would resend the request body; not followed");
  }
  EXPECT_TRUE(b.received.empty());

  // Within one origin everything is kept, the body of a 307 too.
  a.received.clear();
  const auto rid = bus.open(a.url("/same"), "POST", headers, b64("payload"));
  ASSERT_TRUE(bus.send(rid).ok());
  EXPECT_EQ(bus.read_all(rid).bytes, "POST payload");
  ASSERT_EQ(a.received.size(), 2U);
  for (const QByteArray& name : credentials) {
    EXPECT_EQ(a.received[1].values(name), a.received[0].values(name)) << name.toStdString();
    EXPECT_FALSE(a.received[1].values(name).empty()) << name.toStdString();
  }
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

// ---- streaming ---------------------------------------------------------------------------

// Sends the head and a first event, then waits for the test to release each further part.
class StreamRoute {
 public:
  explicit StreamRoute(TestServer& server) {
    server.route("/stream", [this](const Received&, QTcpSocket& socket) {
      socket_ = &socket;
      socket.write(head(200, "OK",
                        {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}) +
                   "\r\n" + chunk("data: one\n\n"));
    });
  }
  void send(const QByteArray& part) {
    ASSERT_TRUE(socket_);
    socket_->write(chunk(part));
  }
  void end() {
    ASSERT_TRUE(socket_);
    socket_->write("0\r\n\r\n");
    socket_->disconnectFromHost();
  }
  [[nodiscard]] bool connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
  }

 private:
  QPointer<QTcpSocket> socket_;
};

QByteArray chunk_bytes(const Result<Json>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok() || r->at("chunk").is_null()) return {};
  EXPECT_FALSE(r->at("done").get<bool>());
  return QByteArray::fromBase64(QByteArray::fromStdString(r->at("chunk")));
}

TEST_F(HttpTest, AStreamArrivesPieceByPieceWhileTheServerIsStillSending) {
  StreamRoute stream(server);
  const auto rid = bus.open(server.url("/stream"), "POST", Json::array(), b64("{}"));
  auto head = bus.send(rid);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->at("status"), 200);

  // The first event is readable before the server has sent anything more.
  EXPECT_EQ(chunk_bytes(bus.read(rid)), "data: one\n\n");

  // A read issued while nothing is buffered waits, then answers with what arrives next.
  auto waiting = bus.start_read(rid);
  QCoreApplication::processEvents();
  EXPECT_FALSE(waiting->has_value());
  stream.send("data: two\n\n");
  EXPECT_EQ(chunk_bytes(HttpBus::wait(waiting)), "data: two\n\n");

  stream.send("data: three\n\n");
  stream.end();
  auto rest = bus.read_all(rid);
  EXPECT_FALSE(rest.error);
  EXPECT_EQ(rest.bytes, "data: three\n\n");
}

TEST_F(HttpTest, CancelStopsARequestAtAnyPoint) {
  StreamRoute stream(server);
  server.route("/hang", [](const Received&, QTcpSocket&) {});

  // Mid-stream, while a read waits.
  const auto rid = bus.open(server.url("/stream"));
  ASSERT_TRUE(bus.send(rid).ok());
  EXPECT_EQ(chunk_bytes(bus.read(rid)), "data: one\n\n");
  auto waiting = bus.start_read(rid);
  ASSERT_TRUE(bus.cancel(rid).ok());
  auto r = HttpBus::wait(waiting);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Request cancelled");
  // The connection is closed, so the provider stops generating.
  EXPECT_TRUE(pump_until([&stream] { return !stream.connected(); }));

  // Before the head has arrived.
  const auto hung = bus.open(server.url("/hang"));
  auto sending = bus.start("http.send", Json{{"rid", hung}});
  ASSERT_TRUE(pump_until([this] { return server.received.size() == 2; }));
  ASSERT_TRUE(bus.cancel(hung).ok());
  r = HttpBus::wait(sending);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Request cancelled");

  // Before it was sent at all.
  const auto unsent = bus.open(server.url("/stream"));
  ASSERT_TRUE(bus.cancel(unsent).ok());

  // Every later call on a cancelled id fails the same way; cancelling again changes nothing.
  for (auto id : {rid, hung, unsent}) {
    for (const char* name : {"http.send", "http.read"}) {
      auto later = bus.call(name, Json{{"rid", id}});
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error(), "Request cancelled");
    }
    EXPECT_TRUE(bus.cancel(id).ok());
  }
  // Unknown ids: cancel is a no-op.
  auto unknown = bus.cancel(999999);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, Json(nullptr));
  EXPECT_EQ(server.received.size(), 2U);  // the unsent request never went out
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

TEST_F(HttpTest, APageEndingCancelsTheRequestsItOpenedAndNoOthers) {
  std::vector<QPointer<QTcpSocket>> quiet;
  server.route("/quiet", [&quiet](const Received&, QTcpSocket& socket) {
    quiet.emplace_back(&socket);
    socket.write(head(200, "OK", {{"Transfer-Encoding", "chunked"}}) + "\r\n" + chunk("first"));
  });
  const auto open_from = [this](const std::string& window) {
    auto r = HttpBus::wait(bus.start(
        "http.open",
        Json{{"url", server.url("/quiet")}, {"method", "GET"}, {"headers", Json::array()}},
        window));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->get<std::uint32_t>() : 0;
  };
  const auto streaming = open_from("main");
  const auto unsent = open_from("main");
  const auto other = open_from("dashboard");
  for (auto rid : {streaming, other}) {
    ASSERT_TRUE(bus.send(rid).ok());
    EXPECT_EQ(chunk_bytes(bus.read(rid)), "first");
  }
  auto waiting = bus.start_read(streaming);
  auto other_waiting = bus.start_read(other);
  ASSERT_EQ(quiet.size(), 2U);

  bus.client().cancel_owner("main");
  auto r = HttpBus::wait(waiting);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Request cancelled");
  auto later = bus.send(unsent);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "Request cancelled");
  EXPECT_TRUE(pump_until([&] { return quiet[0] == nullptr || !quiet[0]->isOpen(); }));

  // The other window's stream goes on.
  EXPECT_FALSE(other_waiting->has_value());
  ASSERT_TRUE(quiet[1]);
  quiet[1]->write(chunk("second"));
  EXPECT_EQ(chunk_bytes(HttpBus::wait(other_waiting)), "second");
  EXPECT_EQ(bus.client().open_requests(), 1U);
}

// ---- failures ----------------------------------------------------------------------------

TEST_F(HttpTest, OpenRefusesWhatItCannotSend) {
  struct Case {
    Json args;
    const char* error;
  };
  const auto args = [](const char* url, const char* method = "GET", Json headers = Json::array(),
                       Json body = nullptr) {
    return Json{{"url", url}, {"method", method}, {"headers", headers}, {"body", body}};
  };
  const Case cases[] = {
      {args("file:///etc/passwd"), "URL scheme not allowed: file"},
      {args("ftp://example.com/x"), "URL scheme not allowed: ftp"},
      {args("javascript:alert(1)"), "URL scheme not allowed: javascript"},
      {args("ostrel://app/index.html"), "URL scheme not allowed: ostrel"},
      {args("not a url"), "Invalid URL: not a url"},
      {args(""), "Invalid URL: "},
      {args("http://"), "Invalid URL: http://"},
      {args("https://api.example.com", "GET X"), "Invalid HTTP method: GET X"},
      {args("https://api.example.com", "CONNECT"), "HTTP method not allowed: CONNECT"},
      {args("https://api.example.com", "GET", Json::parse(R"([["X-A", "a\r\nX-B: b"]])")),
       "Invalid value for header X-A"},
      {args("https://api.example.com", "GET", Json::parse(R"([["Bad Name", "v"]])")),
       "Invalid header name: Bad Name"},
      {args("https://api.example.com", "GET", Json::parse(R"([["X-A"]])")),
       "invalid args `headers` for command `http.open`: expected a list of [name, value] pairs "
       "of strings"},
      {args("https://api.example.com", "GET", Json::object()),
       "invalid args `headers` for command `http.open`: expected a list of [name, value] pairs "
       "of strings"},
      {args("https://api.example.com", "POST", Json::array(), "not base64!"),
       "invalid args `body` for command `http.open`: not standard base64"},
      {Json{{"url", "https://api.example.com"}, {"method", "GET"}},
       "command http.open missing required key headers"},
      {Json{{"url", "https://api.example.com"},
            {"method", "GET"},
            {"headers", Json::array()},
            {"timeoutMs", 0}},
       "Invalid timeout: 0 ms"},
  };
  for (const auto& c : cases) {
    auto r = bus.call("http.open", c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(bus.client().open_requests(), 0U);
  auto capture =
      HttpBus::wait(bus.start("http.open", args("https://api.example.com"), "capture-overlay-0"));
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(), "Command http.open is not available in the capture window");
}

TEST_F(HttpTest, ARefusedConnectionFailsTheSend) {
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }  // closed again: nothing listens there now
  const auto rid = bus.open("http://127.0.0.1:" + std::to_string(port) + "/v1/chat");
  auto r = bus.send(rid);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Connection refused");
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

TEST_F(HttpTest, ABodyCutShortFailsTheReadAfterTheBytesThatCame) {
  server.route("/cut", [](const Received&, QTcpSocket& socket) {
    socket.write(head(200, "OK", {{"Content-Length", "100"}}) + "\r\n" + "only ten b");
    socket.disconnectFromHost();
  });
  const auto rid = bus.open(server.url("/cut"));
  ASSERT_TRUE(bus.send(rid).ok());
  auto body = bus.read_all(rid);
  EXPECT_EQ(body.bytes, "only ten b");
  ASSERT_TRUE(body.error);
  EXPECT_EQ(body.error->rfind("Failed to read response body: ", 0), 0U) << *body.error;
}

// Qt 6.4 may finish a chunked answer whose connection closes between chunks as if it had ended
// (under load), and a close is how an answer without a length ends: an event stream stopping in
// the middle of a line is a cut either way.
TEST_F(HttpTest, AnEventStreamCutBetweenChunksFailsTheReadAfterTheBytesThatCame) {
  const struct {
    const char* path;
    QByteArray last_chunk;
    int close_after_ms;
    bool cut;
  } cases[] = {
      {"/mid-line", "data: {\"text\":\"never arri", 0, true},
      {"/mid-line-later", "data: {\"text\":\"never arri", 50, true},
      {"/whole-event", "data: {\"text\":\"done\"}\n\n", 0, false},
  };
  for (const auto& c : cases) {
    server.route(c.path, [&c](const Received&, QTcpSocket& socket) {
      socket.write(head(200, "OK",
                        {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}}) +
                   "\r\n" + chunk("data: one\n\n") + chunk(c.last_chunk));
      socket.flush();
      // No closing zero-length chunk: the server goes away a little later.
      QTimer::singleShot(c.close_after_ms, &socket, [&socket] { socket.disconnectFromHost(); });
    });
    const auto rid = bus.open(server.url(c.path));
    ASSERT_TRUE(bus.send(rid).ok());
    auto body = bus.read_all(rid);
    EXPECT_EQ(body.bytes, "data: one\n\n" + c.last_chunk) << c.path;
    if (!c.cut) continue;  // a cut after a whole event is Qt's to notice, or not
    ASSERT_TRUE(body.error) << c.path;
    EXPECT_EQ(body.error->rfind("Failed to read response body: ", 0), 0U) << *body.error;
  }
}

TEST_F(HttpTest, AnEventStreamWithoutALengthEndingInsideALineIsACut) {
  const struct {
    const char* path;
    const char* content_type;
    QByteArray body;
    std::optional<std::string> error;
  } cases[] = {
      {"/sse-mid-line", "text/event-stream", "data: one\n\ndata: {\"text\":\"never arri",
       std::string(ostrel::facilities::kEventCut)},
      {"/sse-whole", "text/event-stream; charset=utf-8", "data: one\n\n", std::nullopt},
      {"/sse-crlf", "text/event-stream", "data: one\r\n\r\n", std::nullopt},
      {"/plain-mid-line", "text/plain", "no newline at the end", std::nullopt},
  };
  for (const auto& c : cases) {
    server.route(c.path, [&c](const Received&, QTcpSocket& socket) {
      respond(socket, 200, "OK", {{"Content-Type", c.content_type}}, c.body, Framing::close);
    });
    const auto rid = bus.open(server.url(c.path));
    ASSERT_TRUE(bus.send(rid).ok());
    auto body = bus.read_all(rid);
    EXPECT_EQ(body.bytes, c.body) << c.path;
    EXPECT_EQ(body.error, c.error) << c.path;
  }
}

TEST_F(HttpTest, TheTimeLimitEndsAWaitingSendOrRead) {
  StreamRoute stream(server);
  server.route("/hang", [](const Received&, QTcpSocket&) {});

  const auto hung = bus.open(server.url("/hang"), "GET", Json::array(), nullptr, 150);
  auto r = bus.send(hung);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Request timed out after 150 ms");

  const auto streaming = bus.open(server.url("/stream"), "GET", Json::array(), nullptr, 300);
  ASSERT_TRUE(bus.send(streaming).ok());
  EXPECT_EQ(chunk_bytes(bus.read(streaming)), "data: one\n\n");
  r = bus.read(streaming);  // the server sends nothing more
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Request timed out after 300 ms");
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

TEST_F(HttpTest, CallsInTheWrongOrderAreRefused) {
  StreamRoute stream(server);
  const auto rid = bus.open(server.url("/stream"));
  auto early = bus.read(rid);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "Request " + std::to_string(rid) +
                               " has no response yet: read after http.send has answered");
  ASSERT_TRUE(bus.send(rid).ok());
  auto twice = bus.send(rid);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "Request " + std::to_string(rid) + " was already sent");

  EXPECT_EQ(chunk_bytes(bus.read(rid)), "data: one\n\n");
  auto first = bus.start_read(rid);
  auto second = bus.read(rid);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Another read is already waiting on request " + std::to_string(rid));
  stream.send("data: two\n\n");
  EXPECT_EQ(chunk_bytes(HttpBus::wait(first)), "data: two\n\n");

  auto unknown = bus.send(424242);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown request id: 424242");
  auto missing = bus.call("http.read", Json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "command http.read missing required key rid");
}

// ---- resources ---------------------------------------------------------------------------

TEST(HttpResources, AnUnreadBodyIsHeldBackAtTheSocket) {
  TestServer server;
  HttpLimits limits;
  limits.read_buffer_bytes = qint64{256} * 1024;
  HttpBus bus(limits);
  const qsizetype total = qsizetype{48} * 1024 * 1024;
  QPointer<QTcpSocket> sender;
  server.route("/big", [&](const Received&, QTcpSocket& socket) {
    sender = &socket;
    socket.write(head(200, "OK", {{"Content-Length", QByteArray::number(total)}}) + "\r\n");
    socket.write(QByteArray(total, 'x'));
  });
  const auto rid = bus.open(server.url("/big"));
  ASSERT_TRUE(bus.send(rid).ok());
  ASSERT_TRUE(pump_until([&] { return bus.client().buffered_bytes(rid) > 0; }));

  // Nobody reads: the client's buffer stays bounded and the rest waits on the server's side.
  pump_for(500);
  EXPECT_LE(bus.client().buffered_bytes(rid), 2 * limits.read_buffer_bytes);
  ASSERT_TRUE(sender);
  EXPECT_GT(sender->bytesToWrite(), 0);

  auto body = bus.read_all(rid);
  EXPECT_FALSE(body.error);
  EXPECT_EQ(body.bytes.size(), total);
  EXPECT_EQ(body.bytes.count('x'), total);
  EXPECT_GT(body.chunks, 1);
}

TEST(HttpResources, AbandonedRequestsAreDroppedAndTheirNumberIsCapped) {
  TestServer server;
  server.route("/hang", [](const Received&, QTcpSocket&) {});
  HttpLimits limits;
  limits.idle_limit_ms = 50;
  limits.sweep_interval_ms = 20;
  limits.max_requests = 2;
  HttpBus bus(limits);

  // A request with a call waiting is kept however long it waits.
  const auto waiting = bus.open(server.url("/hang"));
  auto sending = bus.start("http.send", Json{{"rid", waiting}});
  const auto abandoned = bus.open(server.url("/hang"));

  auto third =
      bus.call("http.open",
               Json{{"url", server.url("/hang")}, {"method", "GET"}, {"headers", Json::array()}});
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "Too many open HTTP requests (2); finish or cancel some first");

  ASSERT_TRUE(pump_until([&] { return bus.client().open_requests() == 1; }));
  auto gone = bus.send(abandoned);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "Unknown request id: " + std::to_string(abandoned));
  pump_for(200);
  EXPECT_FALSE(sending->has_value());
  EXPECT_EQ(bus.client().open_requests(), 1U);
  ASSERT_TRUE(bus.cancel(waiting).ok());
  EXPECT_EQ(HttpBus::wait(sending).error(), "Request cancelled");
}

TEST(HttpResources, ASilentServerEndsAWaitingSendOrRead) {
  TestServer server;
  StreamRoute stream(server);
  server.route("/hang", [](const Received&, QTcpSocket&) {});
  HttpLimits limits;
  limits.silence_limit_ms = 1000;
  limits.sweep_interval_ms = 50;
  HttpBus bus(limits);
  const std::string silent = "No data from the server for 1000 ms; request ended";

  // A stream that keeps sending, however slowly, is not silent.
  const auto rid = bus.open(server.url("/stream"));
  ASSERT_TRUE(bus.send(rid).ok());
  EXPECT_EQ(chunk_bytes(bus.read(rid)), "data: one\n\n");
  for (int i = 0; i < 6; ++i) {
    auto waiting = bus.start_read(rid);
    pump_for(250);
    stream.send("data: tick\n\n");
    EXPECT_EQ(chunk_bytes(HttpBus::wait(waiting)), "data: tick\n\n");
  }
  // Then it goes quiet while a read waits: the read fails and the connection is closed.
  auto r = bus.read(rid);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), silent);
  EXPECT_TRUE(pump_until([&stream] { return !stream.connected(); }));

  // A head that never comes.
  const auto hung = bus.open(server.url("/hang"));
  auto head = bus.send(hung);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error(), silent);
  EXPECT_EQ(bus.client().open_requests(), 0U);
}

// ---- HTTP/2 over TLS -----------------------------------------------------------------------

// Node's http2 server over TLS (offering HTTP/1.1 too, as providers do): an endless body written
// as fast as the connection takes it, and on stdout how much the server got rid of so far.
constexpr const char* kEndlessServer = R"JS(
import http2 from "node:http2";
import fs from "node:fs";
const [key, cert] = process.argv.slice(-2).map((file) => fs.readFileSync(file));
const server = http2.createSecureServer({ key, cert, allowHTTP1: true });
server.on("request", (req, res) => {
  res.writeHead(200, { "content-type": "application/octet-stream" });
  const block = Buffer.alloc(1 << 20, 120);
  let written = 0;
  const pump = () => {
    while (!res.destroyed && !res.writableEnded) {
      written += block.length;
      if (!res.write(block)) return res.once("drain", pump);
    }
  };
  const report = setInterval(() => console.log(`written ${written} ${req.httpVersion}`), 50);
  res.on("close", () => clearInterval(report));
  pump();
});
server.listen(0, "127.0.0.1", () => console.log(`port ${server.address().port}`));
)JS";

class EndlessTlsServer {
 public:
  EndlessTlsServer() {
    const QString key = dir_.filePath("key.pem");
    cert_ = dir_.filePath("cert.pem");
    const int made =
        QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      key, "-out", cert_, "-days", "1", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(made, 0) << "openssl could not make the test certificate";
    const QString node = QStandardPaths::findExecutable("node");
    EXPECT_FALSE(node.isEmpty()) << "node is not on PATH";
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(node, {"--input-type=module", "-e", kEndlessServer, key, cert_});
    pump_until([this] { return poll(), port_ != 0 || process_.state() == QProcess::NotRunning; });
    EXPECT_NE(port_, 0) << "the server did not start";
  }
  ~EndlessTlsServer() {
    process_.kill();
    process_.waitForFinished();
  }
  EndlessTlsServer(const EndlessTlsServer&) = delete;
  EndlessTlsServer& operator=(const EndlessTlsServer&) = delete;

  [[nodiscard]] std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/endless";
  }
  // Its certificate, trusted by every later request of this process.
  void trust() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(QSslCertificate::fromPath(cert_));
    QSslConfiguration::setDefaultConfiguration(config);
  }
  // Bytes of body the server's side has taken, and the HTTP version the client speaks.
  std::pair<qint64, QByteArray> written() {
    poll();
    return {written_, version_};
  }

 private:
  void poll() {
    lines_ += process_.readAllStandardOutput();
    qsizetype end = 0;
    while ((end = lines_.indexOf('\n')) >= 0) {
      const QList<QByteArray> words = lines_.left(end).split(' ');
      lines_.remove(0, end + 1);
      if (words.value(0) == "port") port_ = words.value(1).toInt();
      if (words.value(0) == "written") {
        written_ = words.value(1).toLongLong();
        version_ = words.value(2);
      }
    }
  }

  QTemporaryDir dir_;
  QString cert_;
  QProcess process_;
  QByteArray lines_;
  int port_ = 0;
  qint64 written_ = 0;
  QByteArray version_;
};

qint64 resident_bytes() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

TEST(HttpResources, AnUnreadAnswerFromAnHttp2ServerIsHeldBackToo) {
  EndlessTlsServer server;
  server.trust();
  HttpLimits limits;
  limits.read_buffer_bytes = qint64{256} * 1024;
  HttpBus bus(limits);
  const qint64 resident_before = resident_bytes();
  const auto rid = bus.open(server.url());
  auto head = bus.send(rid);
  ASSERT_TRUE(head.ok()) << head.error();
  ASSERT_TRUE(pump_until([&] { return server.written().first > 0; }));

  // Nobody reads for a while: what the client takes, and what the process holds, stay bounded.
  pump_for(3000);
  const auto [written, version] = server.written();
  constexpr qint64 kMiB = qint64{1} << 20;
  EXPECT_LT(written, 64 * kMiB) << "the client took " << written / kMiB
                                << " MiB that nobody read, over HTTP/" << version.toStdString();
  EXPECT_LT(resident_bytes() - resident_before, 128 * kMiB);
  EXPECT_LE(bus.client().buffered_bytes(rid), 2 * limits.read_buffer_bytes);

  // Reading lets the rest come.
  QByteArray got;
  while (got.size() < 8 * kMiB) {
    const QByteArray part = chunk_bytes(bus.read(rid));
    ASSERT_FALSE(part.isEmpty());
    got += part;
  }
  EXPECT_EQ(got.count('x'), got.size());
  EXPECT_GT(server.written().first, written);
  ASSERT_TRUE(bus.cancel(rid).ok());
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
