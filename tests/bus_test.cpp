#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <future>
#include <thread>
#include <vector>

#include "bus/args.h"
#include "bus/dispatcher.h"
#include "bus/event_channel.h"
#include "bus/web_bridge.h"
#include "facilities/desktop_commands.h"
#include "lib/command_set.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_windows.h"

namespace ostrel {
namespace {

using bus::Args;

// Runs the event loop until `done` holds (or a generous safety limit passes).
template <class Pred>
void pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

struct Decoded {
  std::uint32_t height = 0;
  std::int32_t step = 0;
  std::string direction;
};

// A command with three declared arguments, read in order.
Result<Json> decode_three(const Json& json) {
  Args args("move_window", json);
  Decoded d;
  d.direction = args.required<std::string>("direction");
  d.step = args.required<std::int32_t>("step");
  d.height = args.required<std::uint32_t>("height");
  if (!args.ok()) return args.error();
  return Json{{"direction", d.direction}, {"step", d.step}, {"height", d.height}};
}

TEST(Args, DecodesInDeclarationOrderAndNamesTheFirstFault) {
  struct Case {
    const char* args;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"direction":"up","step":-12,"height":600,"extra":true})", ""},
      {R"({})", "command move_window missing required key direction"},
      {R"({"height":1})", "command move_window missing required key direction"},
      {R"({"direction":"up","height":"x"})", "command move_window missing required key step"},
      {R"({"direction":5,"step":"x"})",
       "invalid args `direction` for command `move_window`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"direction":"up","step":1.5,"height":1})",
       "invalid args `step` for command `move_window`: invalid type: floating point `1.5`, "
       "expected i32"},
      {R"({"direction":"up","step":2147483648,"height":1})",
       "invalid args `step` for command `move_window`: invalid value: integer `2147483648`, "
       "expected i32"},
      {R"({"direction":"up","step":1,"height":-1})",
       "invalid args `height` for command `move_window`: invalid value: integer `-1`, expected "
       "u32"},
      {R"({"direction":"up","step":1,"height":"600"})",
       "invalid args `height` for command `move_window`: invalid type: string \"600\", expected "
       "u32"},
      {R"({"direction":"up","step":1,"height":null})",
       "invalid args `height` for command `move_window`: invalid type: null, expected u32"},
      {R"({"direction":"up","step":1,"height":[1]})",
       "invalid args `height` for command `move_window`: invalid type: sequence, expected u32"},
      {R"({"direction":{},"step":1,"height":1})",
       "invalid args `direction` for command `move_window`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = decode_three(Json::parse(c.args));
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << c.args << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error(), c.error) << c.args;
    }
  }
}

TEST(Args, OptionalKeysAcceptAbsenceAndNull) {
  Json json = Json::parse(R"({"b":null,"c":true})");
  Args args("x", json);
  EXPECT_EQ(args.optional<bool>("a"), std::nullopt);
  EXPECT_EQ(args.optional<bool>("b"), std::nullopt);
  EXPECT_EQ(args.optional<bool>("c"), true);
  EXPECT_TRUE(args.ok());
}

// `depth` arrays nested inside the record under "values", as a page would send them to
// sql.select; the record itself is one more level.
std::string nested_values(std::size_t depth, bool objects = false) {
  std::string text = R"({"db":"sqlite:x.db","values":)";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  text.append(depth, objects ? '}' : ']');
  return text + "}";
}

TEST(CallArgs, TooDeepIsRefusedBeforeParsing) {
  const std::string too_deep =
      "invalid args for command `sql.select`: nested deeper than 256 levels";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"at the limit", nested_values(bus::kMaxArgsDepth - 1), ""},
      {"one level past it", nested_values(bus::kMaxArgsDepth), too_deep},
      {"objects count as arrays do", nested_values(bus::kMaxArgsDepth, /*objects=*/true), too_deep},
      // What ended the process: 100 KB of brackets, never closed.
      {"100 KB of brackets", R"({"db":"sqlite:x.db","values":)" + std::string(100'000, '['),
       too_deep},
      {"closed and opened again stays shallow",
       R"({"a":)" + nested_values(200) + R"(,"b":)" + nested_values(200) + "}", ""},
      {"brackets inside a string do not count",
       R"({"query":"[\"[)" + std::string(1000, '[') + R"(\\"})", ""},
  };
  for (const auto& c : cases) {
    auto r = bus::parse_call_args("sql.select", c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  // The record that passes goes through the recursive copy and dump of an emitted event.
  auto deepest = bus::parse_call_args("events.emit", nested_values(bus::kMaxArgsDepth - 1));
  ASSERT_TRUE(deepest.ok());
  const Json copy = *deepest;
  EXPECT_EQ(to_json_text(copy), to_json_text(Json::parse(nested_values(bus::kMaxArgsDepth - 1))));
}

TEST(CallArgs, TextThatIsNotAnObjectRecordIsRefused) {
  const std::string not_json = "invalid args for command `sql.close`: not valid JSON";
  const std::string not_a_map = "invalid args for command `sql.close`: expected a map";
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted as `record`
    Json record = nullptr;
  };
  const Case cases[] = {
      {"a record", R"({"db":"sqlite:a.db","x":[1,{}]})", "",
       Json::parse(R"({"db":"sqlite:a.db","x":[1,{}]})")},
      {"null is an empty record", "null", "", Json::object()},
      // JSON.stringify writes a lone surrogate as this escape; once it became {} and closed
      // every database.
      {"a lone surrogate", R"({"db":"\ud800"})", not_json},
      {"a low surrogate first", R"({"db":"\udc00\ud800"})", not_json},
      {"bytes that are not UTF-8", "{\"db\":\"\xff\"}", not_json},
      {"cut short", R"({"db":)", not_json},
      {"text after the record", R"({"db":"a"} {})", not_json},
      {"empty text", "", not_json},
      {"more closing than opening brackets", "{}]]]", not_json},
      {"an array", "[1]", not_a_map},
      {"a string", R"("sqlite:a.db")", not_a_map},
  };
  for (const auto& c : cases) {
    auto r = bus::parse_call_args("sql.close", c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(*r, c.record) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

class FakeDesktop final : public facilities::Desktop {
 public:
  Status open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  Status write_clipboard_text(const std::string& text) override {
    clipboard = text;
    return {};
  }
  Status start_window_drag(const std::string& label) override {
    dragged = label;
    return {};
  }
  void exit(int status) override { exit_status = status; }

  std::vector<std::string> opened;
  std::string clipboard;
  std::string dragged;
  int exit_status = -1;
};

class CommandSetTest : public ::testing::Test {
 protected:
  CommandSetTest()
      : runner_(bus::make_qt_task_runner()),
        events_(*runner_),
        shortcuts_(state_.shortcuts, state_.move_window, windows_, shortcuts::emit_to(events_),
                   [](const std::string&) {}),
        table_(build_command_table(CommandDeps{state_, events_, windows_, keyboard_, desktop_,
                                               shortcuts_, window_states_, capabilities_})),
        dispatcher_(table_, *runner_) {
    facilities::register_desktop_commands(table_, desktop_, events_);
    windows_.add("main");
    windows_.add("dashboard").visible = true;
  }

  Result<Json> call(const std::string& label, const std::string& name, const char* args = "{}") {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch(label, name, Json::parse(args),
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    pump_until([&answer] { return answer.has_value(); });
    if (!answer) return fail("no answer");
    return *answer;
  }

  SharedState state_;
  std::unique_ptr<bus::TaskRunner> runner_;
  bus::EventChannel events_;
  testing::FakeWindows windows_;
  platform::fake::FakeKeyboard keyboard_;
  FakeDesktop desktop_;
  platform::fake::FakeWindowStates window_states_;
  platform::Capabilities capabilities_;
  shortcuts::Registry shortcuts_;
  bus::CommandTable table_;
  bus::Dispatcher dispatcher_;
};

TEST_F(CommandSetTest, BusErrorsComeBeforeTheBody) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"no_such_command", "{}", "Command no_such_command not found"},
      {"GET_APP_VERSION", "{}", "Command GET_APP_VERSION not found"},
      {"set_window_height", "{}", "command set_window_height missing required key height"},
      {"set_window_height", R"({"height":"tall"})",
       "invalid args `height` for command `set_window_height`: invalid type: string \"tall\", "
       "expected u32"},
      {"set_window_height", R"({"height":-54})",
       "invalid args `height` for command `set_window_height`: invalid value: integer `-54`, "
       "expected u32"},
      {"opener.open_url", "{}", "command opener.open_url missing required key url"},
  };
  for (const auto& c : cases) {
    auto r = call("main", c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was resized or opened by the failed calls.
  EXPECT_EQ(windows_.windows.at("main")->size.height, 54);
  EXPECT_TRUE(windows_.windows.at("main")->calls.empty());
  EXPECT_TRUE(desktop_.opened.empty());
}

TEST_F(CommandSetTest, AppVersion) {
  auto r = call("dashboard", "get_app_version");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), Json("0.2.0"));
}

TEST_F(CommandSetTest, WindowHeightActsOnTheCallerAndIgnoresTheWindowKey) {
  auto r = call("dashboard", "set_window_height", R"({"window":"main","height":700})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), Json(nullptr));
  EXPECT_EQ(windows_.windows.at("dashboard")->size.height, 700);
  EXPECT_EQ(windows_.windows.at("dashboard")->size.width, 600);
  EXPECT_EQ(windows_.windows.at("main")->size.height, 54);
}

TEST_F(CommandSetTest, CaptureWindowsReachNoAppCommand) {
  for (const char* name : {"get_app_version", "open_dashboard", "exit_app", "events.emit"}) {
    auto r = call("capture-overlay-0", name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(),
              std::string("Command ") + name + " is not available in the capture window");
  }
  EXPECT_EQ(desktop_.exit_status, -1);
}

TEST_F(CommandSetTest, PasteFailuresPassThroughUnchanged) {
  ASSERT_TRUE(call("main", "simulate_paste").ok());
  EXPECT_EQ(keyboard_.pastes, 1);
  keyboard_.fail_with = "xtest init: cannot open X display \":9\"";
  auto r = call("main", "simulate_paste");
  EXPECT_EQ(r.error(), "xtest init: cannot open X display \":9\"");
}

TEST_F(CommandSetTest, ExitEndsWithStatusZero) {
  ASSERT_TRUE(call("dashboard", "exit_app").ok());
  EXPECT_EQ(desktop_.exit_status, 0);
}

TEST_F(CommandSetTest, EmittedEventsReachSinksAndListeners) {
  std::vector<std::pair<std::string, std::string>> seen;
  const int sink = events_.add_sink(
      [&seen](const std::string& name, const std::string& json) { seen.emplace_back(name, json); });
  Json heard;
  events_.listen("ping", [&heard](const Json& payload) { heard = payload; });
  ASSERT_TRUE(call("main", "events.emit", R"({"event":"ping","payload":{"a":[1,2]}})").ok());
  pump_until([&seen] { return !seen.empty(); });
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].first, "ping");
  EXPECT_EQ(seen[0].second, R"({"a":[1,2]})");
  EXPECT_EQ(heard, Json::parse(R"({"a":[1,2]})"));
  events_.remove_sink(sink);
}

TEST(Dispatcher, BackgroundAnswersMayArriveAfterALaterMainThreadCall) {
  auto runner = bus::make_qt_task_runner();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();

  bus::CommandTable table;
  table.add({"slow", bus::Runs::background, bus::kAppWindows,
             [gate](const bus::CallContext&, const Json&) -> Result<Json> {
               gate.wait();
               return Json("slow");
             }});
  table.add({"fast", bus::Runs::main_thread, bus::kAppWindows,
             [](const bus::CallContext&, const Json&) -> Result<Json> { return Json("fast"); }});
  bus::Dispatcher dispatcher(table, *runner);

  std::vector<std::string> order;
  auto record = [&order](const Result<Json>& r) { order.push_back(r.value().get<std::string>()); };
  dispatcher.dispatch("main", "slow", Json::object(), record);
  dispatcher.dispatch("main", "fast", Json::object(), record);
  ASSERT_EQ(order, std::vector<std::string>{"fast"});
  release.set_value();
  pump_until([&order] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(Dispatcher, DeferredCommandsAnswerFromAnyThreadOnTheEventLoop) {
  auto runner = bus::make_qt_task_runner();
  bus::CommandTable table;
  bus::Completion pending;
  table.add_deferred("wait", bus::kAppWindows,
                     [&pending](const bus::CallContext&, const Json&, bus::Completion done) {
                       pending = std::move(done);
                     });
  bus::Dispatcher dispatcher(table, *runner);
  std::optional<Result<Json>> answer;
  std::thread::id answered_on;
  dispatcher.dispatch("main", "wait", Json::object(), [&](const Result<Json>& r) {
    answer.emplace(r);
    answered_on = std::this_thread::get_id();
  });
  ASSERT_TRUE(pending);
  std::thread([&pending] { pending(Json(42)); }).join();
  EXPECT_FALSE(answer.has_value());  // delivered by the event loop, not by the calling thread
  pump_until([&answer] { return answer.has_value(); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value(), Json(42));
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Settled, SmallAnswersTravelAsTheirJsonText) {
  struct Case {
    const char* what;
    Result<Json> result;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"a bare string", Json("0.2.0"), R"("0.2.0")"},
      {"a number", Json(-1.5), "-1.5"},
      {"null", Json(nullptr), "null"},
      {"integers up to 2^53 and past it",
       Json::array({9007199254740992LL, 9007199254740993ULL, -9007199254740992LL}),
       "[9007199254740992,9007199254740993,-9007199254740992]"},
      {"fields in their own order", Json::parse(R"({"rows":[],"columns":["b","a"],"a":1})"),
       R"({"rows":[],"columns":["b","a"],"a":1})"},
      {"unicode as UTF-8, quotes and controls escaped", Json("é€😀 \"x\"\n"),
       "\"\u00e9\u20ac\U0001f600 \\\"x\\\"\\n\""},
      {"an error, as a JSON string", fail("Command \"x\" not found"),
       R"("Command \"x\" not found")"},
  };
  for (const auto& c : cases) {
    bus::AnswerStore store;
    const bus::Settlement s = bus::settle(c.result, store, 1);
    EXPECT_EQ(s.ok, c.result.ok()) << c.what;
    EXPECT_FALSE(s.large) << c.what;
    EXPECT_EQ(s.text, c.text) << c.what;
    EXPECT_EQ(store.size(), 0U) << c.what;
  }
}

TEST(Settled, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string broken = "ok \xff\xfe end";
  EXPECT_EQ(bus::settled_json(Result<Json>(Json(broken))), "\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"");
  EXPECT_EQ(bus::settled_json(Result<Json>(fail(broken))), "\"ok \xEF\xBF\xBD\xEF\xBF\xBD end\"");
}

TEST(Settled, LargeAnswersWaitInTheStoreUntilLoadedOnce) {
  const Json rows =
      Json::parse(R"({"columns":["id","text"],"rows":[["a","é😀"],["b",9007199254740993]]})");
  const std::string text = rows.dump();
  bus::AnswerStore store;

  // One byte short of the limit still travels in the message; at the limit it waits.
  EXPECT_FALSE(bus::settle(rows, store, 1, text.size() + 1).large);
  const bus::Settlement s = bus::settle(rows, store, 1, text.size());
  ASSERT_TRUE(s.large);
  EXPECT_TRUE(s.ok);
  const std::string prefix(bus::kAnswerPathPrefix);
  ASSERT_EQ(s.text.rfind(prefix, 0), 0U) << s.text;
  const std::string token = s.text.substr(prefix.size());
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(token.size(), 32U);

  EXPECT_EQ(store.take("not" + token), std::nullopt);
  EXPECT_EQ(store.take(token), text);
  EXPECT_EQ(store.take(token), std::nullopt);  // once only

  // A long failure text keeps its flag.
  const bus::Settlement failed = bus::settle(fail(std::string(64, 'x')), store, 1, 16);
  ASSERT_TRUE(failed.large);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(store.take(failed.text.substr(prefix.size())), "\"" + std::string(64, 'x') + "\"");
}

TEST(AnswerStore, TokensDifferAndUnloadedAnswersDoNotStay) {
  using std::chrono::seconds;
  bus::AnswerStore store(seconds(60));
  const auto t0 = bus::AnswerStore::Clock::now();

  const std::string a = store.put(1, "a", t0);
  const std::string b = store.put(1, "b", t0);
  const std::string c = store.put(2, "c", t0);
  EXPECT_NE(a, b);
  EXPECT_EQ(store.size(), 3U);

  store.drop_owner(1);  // its window went away
  EXPECT_EQ(store.take(a, t0), std::nullopt);
  EXPECT_EQ(store.take(b, t0), std::nullopt);
  EXPECT_EQ(store.size(), 1U);

  const std::string d = store.put(2, "d", t0 + seconds(30));
  EXPECT_EQ(store.take(c, t0 + seconds(61)), std::nullopt);  // expired
  EXPECT_EQ(store.take(d, t0 + seconds(61)), "d");
  store.put(2, "e", t0);
  store.drop_expired(t0 + seconds(61));
  EXPECT_EQ(store.size(), 0U);
}

TEST(EventChannel, PayloadBytesThatAreNotUtf8BecomeReplacementCharacters) {
  auto runner = bus::make_qt_task_runner();
  bus::EventChannel events(*runner);
  std::string seen;
  events.add_sink([&seen](const std::string&, const std::string& json) { seen = json; });
  events.emit("tick", Json{{"text", "a\xc3"}});
  pump_until([&seen] { return !seen.empty(); });
  EXPECT_EQ(seen, "{\"text\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
