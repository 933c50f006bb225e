#include "facilities/http_commands.h"

#include "bus/args.h"

namespace ostrel::facilities {
namespace {

using bus::Args;
using bus::CallContext;

Json headers_json(const HttpHeaders& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return list;
}

Result<HttpHeaders> headers_from(const std::string& command, const Json& json) {
  const auto bad = [&command] {
    return fail(bus::invalid_args_error(command, "headers",
                                        "expected a list of [name, value] pairs of strings"));
  };
  if (!json.is_array()) return bad();
  HttpHeaders headers;
  for (const Json& pair : json) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return bad();
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return headers;
}

Result<QByteArray> body_from(const std::string& command, const std::string& base64) {
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) {
    return fail(bus::invalid_args_error(command, "body", "not standard base64"));
  }
  return std::move(decoded.decoded);
}

Result<Json> open(HttpClient& client, const WatchOwner& watch_owner, const CallContext& c,
                  const Json& json) {
  Args args(c.command, json);
  HttpRequest request;
  request.url = args.required<std::string>("url");
  request.method = args.required<std::string>("method");
  const Json headers = args.required<Json>("headers");
  const auto body = args.optional<std::string>("body");
  request.timeout_ms = args.optional<std::uint32_t>("timeoutMs");
  if (!args.ok()) return args.error();

  auto list = headers_from(c.command, headers);
  if (!list.ok()) return list.take_error();
  request.headers = std::move(list).value();
  if (body) {
    auto bytes = body_from(c.command, *body);
    if (!bytes.ok()) return bytes.take_error();
    request.body = std::move(bytes).value();
  }
  request.owner = c.window_label;
  auto rid = client.open(std::move(request));
  if (!rid.ok()) return rid.take_error();
  if (watch_owner) watch_owner(c.window_label);
  return Json(*rid);
}

}  // namespace

void register_http_commands(bus::CommandTable& table, HttpClient& client, WatchOwner watch_owner) {
  const auto app = bus::kAppWindows;
  table.add("http.open", bus::Runs::main_thread, app,
            [&client, watch = std::move(watch_owner)](const CallContext& c, const Json& json) {
              return open(client, watch, c, json);
            });

  table.add_deferred("http.send", app,
                     [&client](const CallContext& c, const Json& json, bus::Completion done) {
                       Args args(c.command, json);
                       const auto rid = args.required<std::uint32_t>("rid");
                       if (!args.ok()) return done(args.error());
                       client.send(rid, [done = std::move(done)](Result<HttpHead> head) {
                         if (!head.ok()) return done(head.take_error());
                         done(Json{{"status", head->status},
                                   {"statusText", head->status_text},
                                   {"url", head->url},
                                   {"headers", headers_json(head->headers)}});
                       });
                     });

  table.add_deferred(
      "http.read", app, [&client](const CallContext& c, const Json& json, bus::Completion done) {
        Args args(c.command, json);
        const auto rid = args.required<std::uint32_t>("rid");
        if (!args.ok()) return done(args.error());
        client.read(rid, [done = std::move(done)](Result<HttpChunk> chunk) {
          if (!chunk.ok()) return done(chunk.take_error());
          Json bytes = chunk->bytes ? Json(chunk->bytes->toBase64().toStdString()) : Json(nullptr);
          done(Json{{"chunk", std::move(bytes)}, {"done", chunk->done}});
        });
      });

  table.add("http.cancel", bus::Runs::main_thread, app,
            [&client](const CallContext& c, const Json& json) -> Result<Json> {
              Args args(c.command, json);
              const auto rid = args.required<std::uint32_t>("rid");
              if (!args.ok()) return args.error();
              client.cancel(rid);
              return Json(nullptr);
            });
}

}  // namespace ostrel::facilities
