// The shortcut module over test doubles: accelerator parsing, the configuration record, the
// registry's update / handler / actions, move tasks, the stealth switches and their bus rows.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

#include "bus/args.h"
#include "bus/dispatcher.h"
#include "lib/command_set.h"
#include "platform/fake/fake_platform.h"
#include "shortcuts/accelerator.h"
#include "shortcuts/config.h"
#include "shortcuts/grab_lease.h"
#include "shortcuts/move_window.h"
#include "shortcuts/recovering_lock.h"
#include "shortcuts/registry.h"
#include "shortcuts/stealth.h"
#include "support/fake_windows.h"

namespace ostrel::shortcuts {
namespace {

using platform::fake::FakeGlobalShortcuts;
using platform::fake::FakeWindowStates;
using testing::FakeWindow;
using testing::FakeWindows;
using Lines = std::vector<std::string>;

template <class Pred>
void pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// For checks that something does NOT happen: several move periods pass.
void pump_for_ms(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Accelerator acc(std::string_view text) {
  auto parsed = parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : Accelerator{};
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---------------------------------------------------------------------------------------------
// Accelerator texts

TEST(AcceleratorParsing, ValidTexts) {
  struct Case {
    const char* text;
    Modifiers modifiers;
    Key key;
  };
  const Case cases[] = {
      {"cmd+shift+d", kSuper | kShift, letter_key('d')},
      {"ctrl+shift+d", kControl | kShift, letter_key('d')},
      {" Ctrl + Shift + D ", kControl | kShift, letter_key('d')},
      {"CTRL+SHIFT+ENTER", kControl | kShift, Key::enter},
      {"command+a", kSuper, letter_key('a')},
      {"super+a", kSuper, letter_key('a')},
      {"CMDORCTRL+a", kControl, letter_key('a')},
      {"CmdOrControl+a", kControl, letter_key('a')},
      {"commandorctrl+a", kControl, letter_key('a')},
      {"CommandOrControl+a", kControl, letter_key('a')},
      {"alt+x", kAlt, letter_key('x')},
      {"option+x", kAlt, letter_key('x')},
      {"control+f12", kControl, function_key(12)},
      {"ctrl+F1", kControl, function_key(1)},
      {"ctrl+return", kControl, Key::enter},
      {"ctrl+esc", kControl, Key::escape},
      {"ctrl+Escape", kControl, Key::escape},
      {"ctrl+0", kControl, digit_key(0)},
      {"ctrl+9", kControl, digit_key(9)},
      {"ctrl+backslash", kControl, Key::backslash},
      {"ctrl+plus", kControl, Key::plus},
      {"cmd+alt+shift+ctrl+grave", kSuper | kAlt | kShift | kControl, Key::grave},
      {"ctrl+ctrl+k", kControl, letter_key('k')},  // a repeated modifier is harmless
      {"space", 0, Key::space},                    // modifiers are optional
      {"cmd+up", kSuper, Key::up},
      {"\tctrl+\ta\t", kControl, letter_key('a')},
      {"Shift + Alt + Left", kShift | kAlt, Key::left},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

TEST(AcceleratorParsing, InvalidTextsNameTheFault) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "the accelerator is empty"},
      {"   ", "the accelerator is empty"},
      {"shift+", "nothing after the last \"+\""},
      {"ctrl+shift+ ", "nothing after the last \"+\""},
      {"+a", "nothing before the first \"+\""},
      {"ctrl++a", "nothing between two \"+\""},
      {"ctrl++", "nothing between two \"+\""},
      {"cmd+ä", "unknown key \"ä\""},
      {"ctrl+F13", "unknown key \"F13\""},
      {"ctrl+home", "unknown key \"home\""},
      {"meta+a", "unknown key \"meta\""},
      {"d+e", R"(more than one main key: "d" and "e")"},
      {"ctrl+a+b", R"(more than one main key: "a" and "b")"},
      {"a+shift", R"(the modifier "shift" comes after the main key "a")"},
      {"ctrl+shift", "no main key after the modifiers"},
      {"cmd", "no main key after the modifiers"},
      // Spaces and letter case do not change the verdict; the reason quotes the token as given.
      {"SHIFT+", "nothing after the last \"+\""},
      {"Ctrl + + A", "nothing between two \"+\""},
      {"CMD+Ä", "unknown key \"Ä\""},
      {" D + E ", R"(more than one main key: "D" and "E")"},
      {"Ctrl+Shift+D+Up", R"(more than one main key: "D" and "Up")"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok()) << "'" << c.text << "' parsed";
    EXPECT_EQ(parsed.error(), c.reason) << "'" << c.text << "'";
  }
}

// Every key text the UI's recorder and defaults can produce must be accepted.
TEST(AcceleratorParsing, EveryKeyTheUiWritesParsesAndRoundTrips) {
  std::vector<std::string> keys = {
      "space", "return", "enter", "tab",         "backspace",    "delete",    "esc",   "escape",
      "up",    "down",   "left",  "right",       "backslash",    "slash",     "comma", "period",
      "minus", "equal",  "plus",  "bracketleft", "bracketright", "semicolon", "quote", "grave"};
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (int f = 1; f <= 12; ++f) keys.push_back("f" + std::to_string(f));

  for (const char* prefix : {"", "cmd+", "ctrl+", "ctrl+alt+shift+", "cmd+ctrl+alt+shift+"}) {
    for (const auto& key : keys) {
      const std::string text = prefix + key;
      auto parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
      auto again = parse_accelerator(to_text(*parsed));
      ASSERT_TRUE(again.ok()) << to_text(*parsed);
      EXPECT_EQ(*again, *parsed) << text << " -> " << to_text(*parsed);
    }
  }
}

TEST(AcceleratorParsing, SameShortcutWhateverTheSpelling) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"Ctrl+Shift+D", "shift+ctrl+d", true},
      {"ctrl+return", "ctrl+enter", true},
      {"cmd+k", "super+k", true},
      {"CmdOrCtrl+k", "ctrl+k", true},
      {"option+k", "alt+k", true},
      {"cmd+k", "ctrl+k", false},
      {"ctrl+k", "ctrl+shift+k", false},
      {"ctrl+equal", "ctrl+plus", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acc(c.a) == acc(c.b), c.same) << c.a << " vs " << c.b;
  }
}

// ---------------------------------------------------------------------------------------------
// The configuration record on the bus

TEST(ShortcutsConfigDecoding, ReasonsInDeserializerWording) {
  struct Case {
    const char* args;
    const char* error;  // empty: decodes
  };
  const std::string prefix = "invalid args `config` for command `update_shortcuts`: ";
  const Case cases[] = {
      {R"({"config":{"bindings":{},"customActions":[]}})", ""},
      {R"({})", "command update_shortcuts missing required key config"},
      {R"({"config":"x"})", "invalid type: string \"x\", expected struct ShortcutsConfig"},
      {R"({"config":[]})", "invalid type: sequence, expected struct ShortcutsConfig"},
      {R"({"config":{}})", "missing field `bindings`"},
      {R"({"config":{"bindings":[]}})", "invalid type: sequence, expected a map"},
      {R"({"config":{"bindings":{"a":1}}})",
       "invalid type: integer `1`, expected struct ShortcutBinding"},
      {R"({"config":{"bindings":{"a":{"action":"a","key":5,"enabled":true}}}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"config":{"bindings":{"a":{"action":"a","key":"x","enabled":"yes"}}}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"config":{"bindings":{"a":{"action":"a","key":"x"}}}})", "missing field `enabled`"},
      {R"({"config":{"bindings":{"a":{"key":"x","enabled":true}}}})", "missing field `action`"},
      // A wrong type is reported before a missing field, as the fields arrive.
      {R"({"config":{"bindings":{"a":{"enabled":1}}}})",
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const Json json = Json::parse(c.args);
    bus::Args args("update_shortcuts", json);
    (void)args.required<ShortcutsConfig>("config");
    if (*c.error == '\0') {
      EXPECT_TRUE(args.ok()) << c.args << ": " << args.error().message;
    } else {
      ASSERT_FALSE(args.ok()) << c.args;
      const std::string want =
          std::string(c.error).starts_with("command ") ? c.error : prefix + c.error;
      EXPECT_EQ(args.error().message, want) << c.args;
    }
  }
}

TEST(ShortcutsConfigDecoding, KeepsTheOrderTheUiSent) {
  auto config = bus::Decode<ShortcutsConfig>::from(Json::parse(R"({"bindings":{
      "zeta":{"action":"zeta","key":"ctrl+z","enabled":true},
      "alpha":{"action":"alpha","key":"","enabled":false}}})"));
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->bindings.size(), 2U);
  EXPECT_EQ(config->bindings[0].first, "zeta");
  EXPECT_EQ(config->bindings[0].second.key, "ctrl+z");
  EXPECT_TRUE(config->bindings[0].second.enabled);
  EXPECT_EQ(config->bindings[1].first, "alpha");
  EXPECT_FALSE(config->bindings[1].second.enabled);
}

// ---------------------------------------------------------------------------------------------
// The registry over a fake facility, fake windows, and collected events and lines

Json binding(const std::string& id, const std::string& key, bool enabled = true) {
  return Json{{"action", id}, {"key", key}, {"enabled", enabled}};
}

ShortcutsConfig config_of(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json bindings = Json::object();
  for (const auto& [id, b] : entries) bindings[id] = b;
  auto config = bus::Decode<ShortcutsConfig>::from(Json{{"bindings", bindings}});
  EXPECT_TRUE(config.ok());
  return config.ok() ? *config : ShortcutsConfig{};
}

// The Linux defaults the UI sends on a first start.
ShortcutsConfig linux_defaults() {
  return config_of({{"toggle_dashboard", binding("toggle_dashboard", "ctrl+shift+d")},
                    {"toggle_window", binding("toggle_window", "ctrl+backslash")},
                    {"focus_input", binding("focus_input", "ctrl+shift+i")},
                    {"move_window", binding("move_window", "ctrl")},
                    {"system_audio", binding("system_audio", "ctrl+shift+m")},
                    {"audio_recording", binding("audio_recording", "ctrl+shift+a")},
                    {"screenshot", binding("screenshot", "ctrl+shift+s")},
                    {"listen_mode_query", binding("listen_mode_query", "ctrl+shift+enter")},
                    {"voice_to_text", binding("voice_to_text", "ctrl+shift+t")}});
}

struct Harness {
  explicit Harness(bool with_panel = true) {
    if (with_panel) windows.add("main");
    auto facility = std::make_unique<FakeGlobalShortcuts>(registry.handler());
    keys = facility.get();
    registry.attach(std::move(facility));
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  FakeWindow& panel() { return *windows.windows.at("main"); }

  SharedState state;
  FakeWindows windows;
  Lines events;            // "name payload"
  std::string emit_fails;  // the event whose emission fails
  Lines logs;
  Registry registry{state.shortcuts, state.move_window, windows,
                    [this](const std::string& name, const Json& payload) -> Status {
                      if (name == emit_fails) return fail("boom");
                      events.push_back(name + " " + payload.dump());
                      return {};
                    },
                    [this](const std::string& line) { logs.push_back(line); }};
  FakeGlobalShortcuts* keys = nullptr;
};

template <class State>
void poison(State& state) {
  try {
    RecoveringLock lock(state, "test", nullptr);
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(Registry, NothingIsRegisteredBeforeTheFirstConfiguration) {
  Harness h;
  ASSERT_TRUE(h.registry.setup().ok());
  EXPECT_EQ(h.logs, Lines{"Global shortcuts state initialized, waiting for frontend config"});
  EXPECT_FALSE(h.registry.any_registered());
  EXPECT_TRUE(h.registry.registered_shortcuts().empty());
  EXPECT_TRUE(h.keys->calls.empty());
  // A report for an unknown shortcut does nothing.
  h.registry.on_shortcut(acc("ctrl+shift+s"), KeyState::pressed);
  EXPECT_TRUE(h.events.empty());
}

TEST(Registry, DefaultConfigurationRegistersEveryActionWithMoveExpanded) {
  Harness h;
  ASSERT_TRUE(h.registry.update_shortcuts(linux_defaults()).ok());
  const std::map<std::string, std::string> expected = {
      {"toggle_dashboard", "ctrl+shift+d"},      {"toggle_window", "ctrl+backslash"},
      {"focus_input", "ctrl+shift+i"},           {"move_window_up", "ctrl+up"},
      {"move_window_down", "ctrl+down"},         {"move_window_left", "ctrl+left"},
      {"move_window_right", "ctrl+right"},       {"system_audio", "ctrl+shift+m"},
      {"audio_recording", "ctrl+shift+a"},       {"screenshot", "ctrl+shift+s"},
      {"listen_mode_query", "ctrl+shift+enter"}, {"voice_to_text", "ctrl+shift+t"}};
  EXPECT_EQ(h.registry.registered_shortcuts(), expected);
  EXPECT_TRUE(h.registry.any_registered());
  EXPECT_EQ(h.keys->registered.size(), expected.size());
  ASSERT_FALSE(h.logs.empty());
  EXPECT_EQ(h.logs.front(), "Updating shortcuts with 9 bindings");
  // Registration follows the order the UI sent, directions up, down, left, right.
  EXPECT_EQ(h.logs[4], "Registered shortcut: move_window_up -> ctrl+up");
  EXPECT_EQ(h.logs[7], "Registered shortcut: move_window_right -> ctrl+right");
  EXPECT_EQ(h.logs.back(), "Registered shortcut: voice_to_text -> ctrl+shift+t");
}

TEST(Registry, UpdateValidationIsAllOrNothingForMoveWindow) {
  struct Case {
    const char* name;
    ShortcutsConfig config;
    const char* error;  // empty: success
    std::map<std::string, std::string> registered;
    Lines logged;        // lines that must appear
    Lines not_logged;    // lines that must not
    bool exact = false;  // `logged` is every line
  };
  const std::map<std::string, std::string> before = {{"screenshot", "ctrl+s"}};
  const Case cases[] = {
      {"move_window modifiers are trimmed",
       config_of({{"move_window", binding("move_window", " cmd ")}}),
       "",
       {{"move_window_up", "cmd+up"},
        {"move_window_down", "cmd+down"},
        {"move_window_left", "cmd+left"},
        {"move_window_right", "cmd+right"}},
       {"Unregistered shortcut: screenshot -> ctrl+s",
        "Registered shortcut: move_window_left -> cmd+left"},
       {}},
      {"move_window ending in + rejects everything",
       config_of({{"screenshot", binding("screenshot", "ctrl+shift+s")},
                  {"move_window", binding("move_window", "ctrl+")}}),
       "Invalid shortcut 'ctrl++up' for move_window: nothing between two \"+\"",
       before,
       {"Invalid shortcut 'ctrl++up' for move_window: nothing between two \"+\""},
       {"Unregistered shortcut: screenshot -> ctrl+s"}},
      {"move_window with a main key rejects everything",
       config_of({{"move_window", binding("move_window", "cmd+up")}}),
       R"(Invalid shortcut 'cmd+up+up' for move_window: more than one main key: "up" and "up")",
       before,
       {},
       {"Unregistered shortcut: screenshot -> ctrl+s"}},
      {"blank move_window is skipped",
       config_of({{"move_window", binding("move_window", "   ")}}),
       "",
       {},
       {"Unregistered shortcut: screenshot -> ctrl+s"},
       {}},
      {"disabled and empty bindings are skipped without a word",
       config_of({{"focus_input", binding("focus_input", "ctrl+i", false)},
                  {"screenshot", binding("screenshot", "", true)},
                  {"system_audio", binding("system_audio", "ctrl+m")}}),
       "",
       {{"system_audio", "ctrl+m"}},
       {"Updating shortcuts with 3 bindings", "Unregistered shortcut: screenshot -> ctrl+s",
        "Registered shortcut: system_audio -> ctrl+m"},
       {},
       true},
      {"invalid ordinary keys are skipped, the rest registers",
       config_of({{"screenshot", binding("screenshot", "cmd+ä")},
                  {"my_action", binding("my_action", "shift+")},
                  {"focus_input", binding("focus_input", "ctrl+i")}}),
       "",
       {{"focus_input", "ctrl+i"}},
       {"Skipping invalid shortcut 'cmd+ä' for action 'screenshot': unknown key \"ä\"",
        "Skipping invalid shortcut 'shift+' for action 'my_action': nothing after the last \"+\""},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ASSERT_TRUE(
        h.registry.update_shortcuts(config_of({{"screenshot", binding("screenshot", "ctrl+s")}}))
            .ok());
    h.logs.clear();
    const auto calls_before = h.keys->calls;

    const Status s = h.registry.update_shortcuts(c.config);
    if (*c.error == '\0') {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
      EXPECT_EQ(h.keys->calls, calls_before);  // nothing unregistered or registered
    }
    EXPECT_EQ(h.registry.registered_shortcuts(), c.registered);
    for (const auto& line : c.logged) EXPECT_TRUE(contains(h.logs, line)) << line;
    for (const auto& line : c.not_logged) EXPECT_FALSE(contains(h.logs, line)) << line;
    if (c.exact) {
      EXPECT_EQ(h.logs, c.logged);
    }
  }
}

TEST(Registry, RegistrationFailuresAreReportedWhileTheRestStays) {
  {
    Harness h;
    h.keys->taken.insert(acc("ctrl+t"));
    const Status s = h.registry.update_shortcuts(
        config_of({{"a", binding("a", "ctrl+k")},
                   {"b", binding("b", "Ctrl + K")},  // the same shortcut, spelt otherwise
                   {"c", binding("c", "ctrl+t")},
                   {"d", binding("d", "ctrl+j")}}));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(),
              "Some shortcuts could not be registered: b (Ctrl + K) - the shortcut is already "
              "registered; c (ctrl+t) - taken by another application");
    EXPECT_EQ(h.events,
              Lines{R"(shortcut-registration-error [["b","Ctrl + K","the shortcut is already )"
                    R"(registered"],["c","ctrl+t","taken by another application"]])"});
    EXPECT_TRUE(
        contains(h.logs, "Failed to register b shortcut: the shortcut is already registered"));
    EXPECT_TRUE(contains(h.logs, "Failed to register c shortcut: taken by another application"));
    const std::map<std::string, std::string> kept = {{"a", "ctrl+k"}, {"d", "ctrl+j"}};
    EXPECT_EQ(h.registry.registered_shortcuts(), kept);
    // The ones that registered work.
    h.keys->press(acc("ctrl+j"));
    EXPECT_EQ(h.events.back(), R"(custom-shortcut-triggered {"action":"d"})");
  }
  {  // Without the overlay panel there is no event, but the command still fails.
    Harness h(false);
    h.keys->taken.insert(acc("ctrl+t"));
    EXPECT_FALSE(h.registry.update_shortcuts(config_of({{"c", binding("c", "ctrl+t")}})).ok());
    EXPECT_TRUE(h.events.empty());
  }
  {  // A failed emission is written down.
    Harness h;
    h.keys->taken.insert(acc("ctrl+t"));
    h.emit_fails = "shortcut-registration-error";
    EXPECT_FALSE(h.registry.update_shortcuts(config_of({{"c", binding("c", "ctrl+t")}})).ok());
    EXPECT_TRUE(contains(h.logs, "Failed to emit shortcut registration error event: boom"));
  }
}

TEST(Registry, EachUpdateReplacesTheWholeSet) {
  Harness h;
  ASSERT_TRUE(h.registry
                  .update_shortcuts(
                      config_of({{"a", binding("a", "ctrl+k")}, {"b", binding("b", "ctrl+j")}}))
                  .ok());
  h.logs.clear();
  h.keys->unregister_fails.insert(acc("ctrl+j"));
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"c", binding("c", "ctrl+l")}})).ok());
  EXPECT_EQ(h.logs,
            (Lines{"Updating shortcuts with 1 bindings", "Unregistered shortcut: a -> ctrl+k",
                   "Failed to unregister shortcut ctrl+j: the server said no",
                   "Registered shortcut: c -> ctrl+l"}));
  EXPECT_EQ(h.registry.registered_shortcuts(),
            (std::map<std::string, std::string>{{"c", "ctrl+l"}}));

  // No enabled binding: everything goes, and the answer is success.
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"c", binding("c", "ctrl+l", false)}})).ok());
  EXPECT_FALSE(h.registry.any_registered());
  EXPECT_FALSE(h.keys->registered.contains(acc("ctrl+l")));
  h.keys->press(acc("ctrl+l"));
  EXPECT_TRUE(h.events.empty());
}

TEST(Registry, PoisonedLocksAreTakenOverWithTheirLine) {
  struct Case {
    const char* expected;
    std::function<void(Harness&)> run;
  };
  const Case cases[] = {
      {"Mutex poisoned in unregister_all_shortcuts, recovering...",
       [](Harness& h) {
         EXPECT_TRUE(h.registry.update_shortcuts(config_of({{"x", binding("x", "ctrl+x")}})).ok());
       }},
      {"Mutex poisoned in handler, recovering...",
       [](Harness& h) { h.keys->press(acc("ctrl+k")); }},
      {"Mutex poisoned in get_registered_shortcuts, recovering...",
       [](Harness& h) { EXPECT_EQ(h.registry.registered_shortcuts().size(), 1U); }},
      {"Mutex poisoned in check_shortcuts_registered, recovering...",
       [](Harness& h) { EXPECT_TRUE(h.registry.any_registered()); }},
      {"Mutex poisoned in setup_global_shortcuts, recovering...",
       [](Harness& h) { EXPECT_TRUE(h.registry.setup().ok()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Harness h;
    ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"k", binding("k", "ctrl+k")}})).ok());
    h.logs.clear();
    poison(h.state.shortcuts);
    c.run(h);
    EXPECT_TRUE(contains(h.logs, c.expected));
    EXPECT_FALSE(h.state.shortcuts.poisoned);
  }
  {  // The handler still runs the action after taking the lock over.
    Harness h;
    ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"k", binding("k", "ctrl+k")}})).ok());
    poison(h.state.shortcuts);
    h.keys->press(acc("ctrl+k"));
    EXPECT_EQ(h.events, Lines{R"(custom-shortcut-triggered {"action":"k"})"});
  }
}

// A facility whose registration poisons the registry's state, as a failing holder elsewhere
// would between the unregistration pass and the replacement.
class PoisoningFacility final : public GlobalShortcuts {
 public:
  explicit PoisoningFacility(RegisteredShortcuts& state) : state_(state) {}
  Status register_shortcut(const Accelerator& /*accelerator*/) override {
    poison(state_);
    return {};
  }
  Status unregister_shortcut(const Accelerator& /*accelerator*/) override { return {}; }

 private:
  RegisteredShortcuts& state_;
};

TEST(Registry, PoisonedDuringAnUpdateTheReplacementStillHappens) {
  Harness h;
  h.registry.attach(std::make_unique<PoisoningFacility>(h.state.shortcuts));
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"k", binding("k", "ctrl+k")}})).ok());
  EXPECT_TRUE(contains(h.logs, "Mutex poisoned in update_shortcuts, recovering..."));
  EXPECT_EQ(h.registry.registered_shortcuts(),
            (std::map<std::string, std::string>{{"k", "ctrl+k"}}));
}

// ---------------------------------------------------------------------------------------------
// Presses, releases and the actions they trigger

TEST(Registry, PressesAndReleasesBecomeWindowChangesAndEvents) {
  struct Case {
    const char* id;
    bool panel;
    bool visible;
    const char* failing;  // panel operation that fails with "boom"
    Lines events;         // after a press and a release
    Lines logs;
    Lines calls;  // on the panel
  };
  const Case cases[] = {
      {"screenshot", true, true, "", {"trigger-screenshot {}"}, {}, {}},
      {"screenshot", false, true, "", {}, {}, {}},
      {"listen_mode_query", true, true, "", {"listen-mode-query {}"}, {}, {}},
      {"my_action",
       true,
       true,
       "",
       {R"(custom-shortcut-triggered {"action":"my_action"})"},
       {},
       {}},
      {"my_action", false, true, "", {}, {}, {}},
      {"voice_to_text",
       true,
       true,
       "",
       {"voice-to-text-pressed {}", "voice-to-text-released {}"},
       {},
       {}},
      {"voice_to_text", false, true, "", {}, {}, {}},
      {"focus_input", true, false, "", {"focus-text-input {}"}, {}, {"show", "focus"}},
      {"focus_input", true, true, "", {"focus-text-input {}"}, {}, {"focus"}},
      {"focus_input", true, false, "show", {"focus-text-input {}"}, {}, {"show", "focus"}},
      {"focus_input", true, false, "is_visible", {"focus-text-input {}"}, {}, {"focus"}},
      {"system_audio", true, false, "", {"toggle-system-audio {}"}, {}, {"show", "focus"}},
      {"system_audio", true, true, "", {"toggle-system-audio {}"}, {}, {}},
      {"system_audio", true, false, "show", {}, {"Failed to show window: boom"}, {"show"}},
      {"system_audio",
       true,
       false,
       "focus",
       {"toggle-system-audio {}"},
       {"Failed to focus window: boom"},
       {"show", "focus"}},
      {"system_audio", true, false, "is_visible", {"toggle-system-audio {}"}, {}, {}},
      {"audio_recording", true, false, "", {"start-audio-recording {}"}, {}, {"show", "focus"}},
      {"audio_recording", true, false, "show", {}, {}, {"show"}},
      {"audio_recording",
       true,
       false,
       "focus",
       {"start-audio-recording {}"},
       {"Failed to focus window: boom"},
       {"show", "focus"}},
      {"toggle_window", true, true, "", {}, {}, {"hide"}},
      {"toggle_window", true, false, "", {"focus-text-input {}"}, {}, {"show", "focus"}},
      {"toggle_window",
       true,
       false,
       "is_visible",
       {},
       {"Failed to check window visibility: boom"},
       {}},
      {"toggle_window", true, true, "hide", {}, {"Failed to hide window: boom"}, {"hide"}},
      {"toggle_window",
       true,
       false,
       "show",
       {"focus-text-input {}"},
       {"Failed to show window: boom"},
       {"show", "focus"}},
      {"toggle_window",
       true,
       false,
       "focus",
       {"focus-text-input {}"},
       {"Failed to focus window: boom"},
       {"show", "focus"}},
      {"toggle_window", false, true, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.panel ? "" : " without panel") +
                 (c.visible ? " visible" : " hidden") + " failing " + c.failing);
    Harness h(c.panel);
    ASSERT_TRUE(h.registry.update_shortcuts(config_of({{c.id, binding(c.id, "ctrl+k")}})).ok());
    h.logs.clear();
    if (c.panel) {
      h.panel().visible = c.visible;
      h.panel().failing = c.failing;
    }
    h.keys->press(acc("ctrl+k"));
    h.keys->release(acc("ctrl+k"));
    EXPECT_EQ(h.events, c.events);
    EXPECT_EQ(h.logs, c.logs);
    if (c.panel) {
      EXPECT_EQ(h.panel().calls, c.calls);
    }
  }
}

TEST(Registry, DashboardToggleNeedsNoPanel) {
  struct Case {
    const char* name;
    bool panel;
    bool exists;
    bool visible;
    const char* failing;
    const char* create_fails;
    Lines logs;
    Lines calls;  // on the dashboard
    bool visible_after;
  };
  const Case cases[] = {
      {"created when missing",
       true,
       false,
       false,
       "",
       "",
       {"Dashboard window created and shown successfully"},
       {"show", "focus"},
       true},
      {"created without panel",
       false,
       false,
       false,
       "",
       "",
       {"Dashboard window created and shown successfully"},
       {"show", "focus"},
       true},
      {"creation fails",
       true,
       false,
       false,
       "",
       "nope",
       {"Failed to create/show dashboard window: Failed to create dashboard window: nope"},
       {},
       false},
      {"visible: hidden", true, true, true, "", "", {}, {"hide"}, false},
      {"hidden: shown and focused", false, true, false, "", "", {}, {"show", "focus"}, true},
      {"visibility unknown",
       true,
       true,
       true,
       "is_visible",
       "",
       {"Failed to check dashboard visibility: boom"},
       {},
       true},
      {"hide fails",
       true,
       true,
       true,
       "hide",
       "",
       {"Failed to hide dashboard window: boom"},
       {"hide"},
       true},
      {"show fails",
       true,
       true,
       false,
       "show",
       "",
       {"Failed to show dashboard window: boom"},
       {"show"},
       false},
      {"focus fails",
       true,
       true,
       false,
       "focus",
       "",
       {"Failed to focus dashboard window: boom"},
       {"show", "focus"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.panel);
    if (c.exists) {
      FakeWindow& d = h.windows.add("dashboard");
      d.visible = c.visible;
      d.failing = c.failing;
    }
    h.windows.create_fails_with = c.create_fails;
    ASSERT_TRUE(h.registry
                    .update_shortcuts(config_of(
                        {{"toggle_dashboard", binding("toggle_dashboard", "ctrl+shift+d")}}))
                    .ok());
    h.logs.clear();
    h.keys->press(acc("ctrl+shift+d"));
    h.keys->release(acc("ctrl+shift+d"));
    EXPECT_EQ(h.logs, c.logs);
    EXPECT_TRUE(h.events.empty());
    auto it = h.windows.windows.find("dashboard");
    if (it == h.windows.windows.end()) {
      EXPECT_FALSE(c.visible_after);
      continue;
    }
    EXPECT_EQ(it->second->calls, c.calls);
    EXPECT_EQ(it->second->visible, c.visible_after);
  }
}

TEST(Registry, EmissionFailuresAreWrittenDown) {
  struct Case {
    const char* id;
    const char* event;
    const char* line;  // empty: the failure is ignored
  };
  const Case cases[] = {
      {"screenshot", "trigger-screenshot", "Failed to emit screenshot event: boom"},
      {"system_audio", "toggle-system-audio", "Failed to emit system audio event: boom"},
      {"audio_recording", "start-audio-recording", "Failed to emit audio recording event: boom"},
      {"listen_mode_query", "listen-mode-query", "Failed to emit listen mode query event: boom"},
      {"my_action", "custom-shortcut-triggered", "Failed to emit custom shortcut event: boom"},
      {"focus_input", "focus-text-input", ""},
      {"toggle_window", "focus-text-input", ""},
      {"voice_to_text", "voice-to-text-pressed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Harness h;
    h.panel().visible = false;
    ASSERT_TRUE(h.registry.update_shortcuts(config_of({{c.id, binding(c.id, "ctrl+k")}})).ok());
    h.logs.clear();
    h.emit_fails = c.event;
    h.keys->press(acc("ctrl+k"));
    EXPECT_EQ(h.logs, *c.line == '\0' ? Lines{} : Lines{c.line});
  }
}

TEST(Registry, MoveKeysStartAndStopMovesPerDirection) {
  Harness h;
  h.panel().position = {500, 300};
  ASSERT_TRUE(h.registry.update_shortcuts(linux_defaults()).ok());
  auto& flags = h.state.move_window.stop_flags;

  h.keys->press(acc("ctrl+right"));
  EXPECT_EQ(h.panel().position.x, 512);  // the first step at once
  ASSERT_TRUE(flags.contains("right"));
  const auto right_flag = flags.at("right");

  h.keys->press(acc("ctrl+right"));  // key repeat: no second task, no extra step
  EXPECT_EQ(h.panel().position.x, 512);
  EXPECT_EQ(flags.size(), 1U);

  h.keys->press(acc("ctrl+down"));  // a second, independent move
  EXPECT_EQ(h.panel().position.y, 312);
  EXPECT_EQ(flags.size(), 2U);

  h.keys->release(acc("ctrl+right"));
  EXPECT_TRUE(right_flag->load());
  EXPECT_FALSE(flags.contains("right"));
  EXPECT_TRUE(flags.contains("down"));

  // A new configuration stops whatever still moves.
  const auto down_flag = flags.at("down");
  ASSERT_TRUE(h.registry.update_shortcuts(linux_defaults()).ok());
  EXPECT_TRUE(down_flag->load());
  EXPECT_TRUE(flags.empty());
  EXPECT_TRUE(h.events.empty());
}

// ---------------------------------------------------------------------------------------------
// Move tasks and the move_window command

struct MoveHarness {
  MoveHarness() { windows.add("main").position = {100, 200}; }
  FakeWindow& panel() { return *windows.windows.at("main"); }
  SharedState state;
  FakeWindows windows;
  Lines logs;
  MoveTasks moves{state.move_window, windows, [this](const std::string& l) { logs.push_back(l); }};
};

TEST(MoveTasks, StepsEveryPeriodUntilStopped) {
  MoveHarness h;
  h.moves.start("right");
  EXPECT_EQ(h.panel().position.x, 112);
  pump_until([&h] { return h.panel().position.x >= 100 + 5 * kMoveStepPx; });
  EXPECT_EQ((h.panel().position.x - 100) % kMoveStepPx, 0);
  EXPECT_EQ(h.panel().position.y, 200);

  h.moves.stop("right");
  EXPECT_TRUE(h.state.move_window.stop_flags.empty());
  const auto stopped_at = h.panel().position;
  pump_for_ms(10 * kMovePeriodMs);
  EXPECT_EQ(h.panel().position.x, stopped_at.x);  // not one step after the stop

  h.moves.start("right");  // pressing again starts a new task
  pump_until([&h, &stopped_at] { return h.panel().position.x >= stopped_at.x + 3 * kMoveStepPx; });
  EXPECT_GE(h.panel().position.x, stopped_at.x + 3 * kMoveStepPx);
  h.moves.stop("right");
  EXPECT_TRUE(h.logs.empty());
}

TEST(MoveTasks, RepeatDoesNotStartASecondTaskAndTwoKeysMoveDiagonally) {
  MoveHarness h;
  h.moves.start("left");
  h.moves.start("left");
  EXPECT_EQ(h.panel().position.x, 88);
  EXPECT_EQ(h.panel().calls.size(), 1U);
  EXPECT_EQ(h.state.move_window.stop_flags.size(), 1U);
  h.moves.stop("left");

  h.moves.start("right");
  h.moves.start("up");
  pump_until([&h] { return h.panel().position.x >= 88 + 36 && h.panel().position.y <= 200 - 36; });
  EXPECT_GE(h.panel().position.x, 88 + 36);
  EXPECT_LE(h.panel().position.y, 200 - 36);

  auto flags = h.state.move_window.stop_flags;
  h.moves.stop_all();
  EXPECT_TRUE(h.state.move_window.stop_flags.empty());
  for (const auto& [direction, flag] : flags) EXPECT_TRUE(flag->load()) << direction;
  h.moves.stop("down");  // not moving: nothing happens
}

TEST(MoveTasks, StepFailuresAreWrittenAndTheTaskGoesOn) {
  MoveHarness h;
  h.panel().failing = "set_outer_position";
  h.moves.start("down");
  pump_until([&h] { return h.logs.size() >= 3; });
  ASSERT_GE(h.logs.size(), 3U);
  for (const auto& line : h.logs) EXPECT_EQ(line, "Failed to set window position: boom");
  h.moves.stop("down");

  // A poisoned move state is taken over silently.
  poison(h.state.move_window);
  h.logs.clear();
  h.panel().failing.clear();
  h.moves.start("up");
  EXPECT_EQ(h.panel().position.y, 188);
  EXPECT_TRUE(h.logs.empty());
  h.moves.stop("up");
}

TEST(MoveWindow, OneStepAndTheCommand) {
  struct Case {
    const char* name;
    bool panel;
    const char* failing;
    const char* direction;
    std::int32_t step;
    const char* error;  // of the command; the step logs the same text (with the fixed step)
    window::PhysicalPosition after;
  };
  const Case cases[] = {
      {"up", true, "", "up", 12, "", {100, 188}},
      {"down", true, "", "down", 12, "", {100, 212}},
      {"left", true, "", "left", 12, "", {88, 200}},
      {"right", true, "", "right", 12, "", {112, 200}},
      {"case-sensitive", true, "", "Up", 12, "Invalid direction: Up", {100, 200}},
      {"no panel", false, "", "up", 12, "Main window not found", {}},
      {"position unknown",
       true,
       "outer_position",
       "up",
       12,
       "Failed to get window position: boom",
       {100, 200}},
      {"position refused",
       true,
       "set_outer_position",
       "up",
       12,
       "Failed to set window position: boom",
       {100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool command : {false, true}) {
      FakeWindows windows;
      if (c.panel) {
        FakeWindow& p = windows.add("main");
        p.position = {100, 200};
        p.failing = c.failing;
      }
      Lines logs;
      if (command) {
        const Status s = move_window(windows, c.direction, c.step);
        EXPECT_EQ(s.ok() ? "" : s.error(), c.error);
      } else {
        handle_move_window(windows, c.direction,
                           [&logs](const std::string& l) { logs.push_back(l); });
        EXPECT_EQ(logs, *c.error == '\0' ? Lines{} : Lines{c.error});
      }
      if (c.panel) {
        EXPECT_EQ(windows.windows.at("main")->position.x, c.after.x);
        EXPECT_EQ(windows.windows.at("main")->position.y, c.after.y);
      }
    }
  }
}

TEST(MoveWindow, CommandStepsBothWaysWithoutOverflow) {
  struct Case {
    const char* direction;
    std::int32_t step;
    window::PhysicalPosition after;
  };
  const Case cases[] = {
      {"left", -5, {105, 200}},
      {"up", -30, {100, 230}},
      {"right", 0, {100, 200}},
      {"right", INT32_MAX, {INT32_MAX, 200}},
      {"up", INT32_MIN, {100, INT32_MAX}},
  };
  for (const auto& c : cases) {
    FakeWindows windows;
    FakeWindow& p = windows.add("main");
    p.position = {100, 200};
    ASSERT_TRUE(move_window(windows, c.direction, c.step).ok());
    EXPECT_EQ(p.position.x, c.after.x) << c.direction << " " << c.step;
    EXPECT_EQ(p.position.y, c.after.y) << c.direction << " " << c.step;
  }
}

// ---------------------------------------------------------------------------------------------
// Stealth switches over fake window states

TEST(Stealth, AlwaysOnTopActsOnThePanelOnly) {
  FakeWindows windows;
  FakeWindowStates states;
  EXPECT_EQ(set_always_on_top(windows, states, true).error(), "Main window not found");
  windows.add("main");
  windows.add("dashboard");
  ASSERT_TRUE(set_always_on_top(windows, states, true).ok());
  EXPECT_TRUE(states.states["main"].above);
  EXPECT_EQ(states.calls, Lines{"main:set_always_on_top"});
  ASSERT_TRUE(set_always_on_top(windows, states, false).ok());
  EXPECT_FALSE(states.states["main"].above);
  states.failing = "main:set_always_on_top";
  EXPECT_EQ(set_always_on_top(windows, states, true).error(), "Failed to set always on top: boom");
}

TEST(Stealth, ContentProtection) {
  struct Case {
    const char* name;
    bool panel;
    bool dashboard;
    bool supported;
    bool enabled;
    const char* failing;
    const char* error;
    bool panel_after;
    bool dashboard_after;
  };
  const Case cases[] = {
      {"both", true, true, true, true, "", "", true, true},
      {"panel only", true, false, true, true, "", "", true, false},
      {"neither window", false, false, true, true, "", "", false, false},
      {"dashboard fails after the panel", true, true, true, true, "dashboard:set_content_protected",
       "Failed to set content protected: boom", true, false},
      {"unsupported: refused, nothing changes", true, true, false, true, "",
       "Failed to set content protected: not on this platform", false, false},
      {"unsupported: turning it off succeeds", true, true, false, false, "", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows windows;
    if (c.panel) windows.add("main");
    if (c.dashboard) windows.add("dashboard");
    FakeWindowStates states;
    states.protection_supported = c.supported;
    states.failing = c.failing;
    const Status s = set_content_protected(windows, states, c.enabled);
    EXPECT_EQ(s.ok() ? "" : s.error(), c.error);
    EXPECT_EQ(states.states["main"].content_protected, c.panel_after);
    EXPECT_EQ(states.states["dashboard"].content_protected, c.dashboard_after);
  }
}

TEST(Stealth, AppIconVisibilityIsTheTaskbarPresence) {
  FakeWindows windows;
  windows.add("main");
  windows.add("dashboard");
  FakeWindowStates states;
  Lines logs;
  const Log log = [&logs](const std::string& l) { logs.push_back(l); };

  ASSERT_TRUE(set_app_icon_visibility(windows, states, false, log).ok());
  EXPECT_FALSE(states.states["main"].in_taskbar);
  EXPECT_FALSE(states.states["dashboard"].in_taskbar);

  ASSERT_TRUE(set_app_icon_visibility(windows, states, true, log).ok());
  EXPECT_TRUE(states.states["dashboard"].in_taskbar);
  EXPECT_FALSE(states.states["main"].in_taskbar);  // a panel never joins the taskbar
  // Windows stay as they were: visible and usable.
  EXPECT_TRUE(windows.windows.at("main")->calls.empty());
  EXPECT_TRUE(windows.windows.at("dashboard")->calls.empty());

  states.failing = "dashboard:set_taskbar_visible";
  const Status s = set_app_icon_visibility(windows, states, true, log);
  EXPECT_EQ(s.error(), "Failed to set activation policy: boom");
  EXPECT_EQ(logs, Lines{"Failed to set activation policy: boom"});
}

// ---------------------------------------------------------------------------------------------
// The bus rows

class ShortcutCommands : public ::testing::Test {
 protected:
  ShortcutCommands()
      : runner_(bus::make_qt_task_runner()),
        events_(*runner_),
        registry_(state_.shortcuts, state_.move_window, windows_, emit_to(events_),
                  [this](const std::string& l) { logs_.push_back(l); }),
        table_(build_command_table(CommandDeps{state_, events_, windows_, keyboard_, desktop_,
                                               registry_, window_states_, capabilities_})),
        dispatcher_(table_, *runner_) {
    auto facility = std::make_unique<FakeGlobalShortcuts>(registry_.handler());
    keys_ = facility.get();
    registry_.attach(std::move(facility));
    windows_.add("main").position = {10, 20};
    windows_.add("dashboard");
    events_.add_sink([this](const std::string& name, const std::string& payload) {
      events_seen_.push_back(name + " " + payload);
    });
  }

  Result<Json> call(const std::string& name, const char* args = "{}") {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch("main", name, Json::parse(args),
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    pump_until([&answer] { return answer.has_value(); });
    if (!answer) return fail("no answer");
    return *answer;
  }

  class NoDesktop final : public facilities::Desktop {
   public:
    Status open_url(const std::string& /*url*/) override { return {}; }
    Status write_clipboard_text(const std::string& /*text*/) override { return {}; }
    Status start_window_drag(const std::string& /*label*/) override { return {}; }
    void exit(int /*status*/) override {}
  };

  SharedState state_;
  std::unique_ptr<bus::TaskRunner> runner_;
  bus::EventChannel events_;
  FakeWindows windows_;
  platform::fake::FakeKeyboard keyboard_;
  NoDesktop desktop_;
  FakeWindowStates window_states_;
  platform::Capabilities capabilities_{false, "x11", false};
  Lines logs_;
  Lines events_seen_;
  Registry registry_;
  bus::CommandTable table_;
  bus::Dispatcher dispatcher_;
  FakeGlobalShortcuts* keys_ = nullptr;
};

TEST_F(ShortcutCommands, AnswersAndErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* result;  // JSON, or empty when `error` is expected
    const char* error;
  };
  const Case cases[] = {
      {"update_shortcuts", "{}", "", "command update_shortcuts missing required key config"},
      {"check_shortcuts_registered", "{}", "false", ""},
      {"get_registered_shortcuts", "{}", "{}", ""},
      {"validate_shortcut_key", R"({"key":"cmd+shift+d"})", "true", ""},
      {"validate_shortcut_key", R"({"key":"shift+"})", "false", ""},
      {"validate_shortcut_key", R"({"key":"cmd+ä"})", "false", ""},
      {"validate_shortcut_key", R"({"key":5})", "",
       "invalid args `key` for command `validate_shortcut_key`: invalid type: integer `5`, "
       "expected a string"},
      {"move_window", R"({"direction":"Up","step":12})", "", "Invalid direction: Up"},
      {"move_window", R"({"direction":"up"})", "", "command move_window missing required key step"},
      {"move_window", R"({"direction":"right","step":-10})", "null", ""},
      {"set_always_on_top", R"({"enabled":true})", "null", ""},
      {"set_always_on_top", R"({"enabled":"yes"})", "",
       "invalid args `enabled` for command `set_always_on_top`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_content_protected", R"({"enabled":false})", "null", ""},
      {"set_app_icon_visibility", R"({"visible":false})", "null", ""},
      {"set_app_icon_visibility", "{}", "",
       "command set_app_icon_visibility missing required key visible"},
      {"platform.capabilities", "{}",
       R"({"contentProtection":false,"windowSystem":"x11","drawnCursor":false,"systemAudioPermission":false})",
       ""},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    if (*c.error == '\0') {
      ASSERT_TRUE(r.ok()) << c.name << " " << c.args << ": " << r.error();
      EXPECT_EQ(r.value().dump(), c.result) << c.name << " " << c.args;
    } else {
      ASSERT_FALSE(r.ok()) << c.name << " " << c.args;
      EXPECT_EQ(r.error(), c.error) << c.name << " " << c.args;
    }
  }
  // Failed calls registered nothing; the move went left by 10 (a negative step).
  EXPECT_TRUE(keys_->calls.empty());
  EXPECT_EQ(windows_.windows.at("main")->position.x, 0);
  EXPECT_EQ(logs_, (Lines{"Invalid shortcut 'shift+': nothing after the last \"+\"",
                          "Invalid shortcut 'cmd+ä': unknown key \"ä\""}));
}

TEST_F(ShortcutCommands, UpdateThenQueryAndTheErrorEventReachesWindows) {
  keys_->taken.insert(acc("ctrl+shift+s"));
  auto r = call("update_shortcuts", R"({"config":{"bindings":{
      "screenshot":{"action":"screenshot","key":"ctrl+shift+s","enabled":true},
      "move_window":{"action":"move_window","key":"ctrl","enabled":true}},
      "customActions":[]}})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken by another "
            "application");
  EXPECT_EQ(call("check_shortcuts_registered").value(), Json(true));
  EXPECT_EQ(call("get_registered_shortcuts").value().dump(),
            R"({"move_window_down":"ctrl+down","move_window_left":"ctrl+left",)"
            R"("move_window_right":"ctrl+right","move_window_up":"ctrl+up"})");
  pump_until([this] { return !events_seen_.empty(); });
  EXPECT_EQ(events_seen_, Lines{R"(shortcut-registration-error [["screenshot","ctrl+shift+s",)"
                                R"("taken by another application"]])"});
}

TEST_F(ShortcutCommands, TheRecorderHoldsTheGrabsOffUntilItLetsGo) {
  ASSERT_TRUE(call("update_shortcuts", R"({"config":{"bindings":{
      "toggle_window":{"action":"toggle_window","key":"ctrl+backslash","enabled":true}},
      "customActions":[]}})")
                  .ok());
  EXPECT_EQ(call("shortcuts.suspend_grabs").value(), Json(nullptr));
  EXPECT_TRUE(keys_->registered.empty());
  // What the core will grab again is still what it reports.
  EXPECT_EQ(call("get_registered_shortcuts").value().dump(),
            R"({"toggle_window":"ctrl+backslash"})");
  EXPECT_EQ(call("shortcuts.resume_grabs").value(), Json(nullptr));
  EXPECT_EQ(keys_->registered, std::set<Accelerator>{acc("ctrl+backslash")});
  EXPECT_EQ(call("shortcuts.resume_grabs").value(), Json(nullptr));  // nothing held: no-op
}

TEST_F(ShortcutCommands, ContentProtectionRefusedWhereThePlatformCannot) {
  window_states_.protection_supported = false;
  auto r = call("set_content_protected", R"({"enabled":true})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to set content protected: not on this platform");
  EXPECT_TRUE(window_states_.calls.empty());
}

TEST(Registry, SuspendedGrabsLetTheKeysThroughUntilResumed) {
  Harness h;
  ASSERT_TRUE(h.registry.update_shortcuts(linux_defaults()).ok());
  const auto before = h.registry.registered_shortcuts();

  h.registry.suspend_grabs();
  h.registry.suspend_grabs();  // the second does nothing
  EXPECT_TRUE(h.registry.grabs_suspended());
  EXPECT_TRUE(h.keys->registered.empty());
  // The page sees the keys; the registry still knows what it will grab again.
  EXPECT_EQ(h.registry.registered_shortcuts(), before);
  h.keys->press(acc("ctrl+backslash"));
  EXPECT_TRUE(h.panel().calls.empty());

  // Another application took one of the keys meanwhile: the rest come back, that one is reported.
  h.keys->taken.insert(acc("ctrl+shift+m"));
  const Status resumed = h.registry.resume_grabs();
  ASSERT_FALSE(resumed.ok());
  EXPECT_NE(resumed.error().find("system_audio (ctrl+shift+m)"), std::string::npos);
  EXPECT_FALSE(h.registry.grabs_suspended());
  EXPECT_EQ(h.keys->registered.size(), before.size() - 1);
  EXPECT_FALSE(h.registry.registered_shortcuts().contains("system_audio"));
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.back().rfind("shortcut-registration-error ", 0), 0U);
  EXPECT_TRUE(h.registry.resume_grabs().ok());  // not suspended: nothing to do
}

TEST(Registry, AnUpdateWhileSuspendedGrabsTheNewSetOnly) {
  Harness h;
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"a", binding("a", "ctrl+k")}})).ok());
  h.registry.suspend_grabs();
  h.keys->calls.clear();
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"a", binding("a", "ctrl+j")}})).ok());
  // Nothing to release twice: the suspension had released ctrl+k already.
  EXPECT_EQ(h.keys->calls, Lines{"register ctrl+j"});
  EXPECT_FALSE(h.registry.grabs_suspended());
  EXPECT_TRUE(h.registry.resume_grabs().ok());
  EXPECT_EQ(h.keys->registered, std::set<Accelerator>{acc("ctrl+j")});
}

// Runs the event loop for a while, so the lease's timer can fire.
void spin_for(std::chrono::milliseconds duration_ms) {
  QEventLoop loop;
  QTimer::singleShot(duration_ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(GrabLease, TheGrabsComeBackWhenThePageStopsRenewing) {
  using namespace std::chrono_literals;
  Harness h;
  ASSERT_TRUE(h.registry.update_shortcuts(config_of({{"a", binding("a", "ctrl+k")}})).ok());
  GrabLease lease(h.registry, 200ms);

  // Renewed in time: the grabs stay off.
  lease.suspend();
  spin_for(120ms);
  lease.suspend();
  spin_for(120ms);
  EXPECT_TRUE(h.registry.grabs_suspended());
  EXPECT_TRUE(h.keys->registered.empty());

  // No renewal (the page reloaded or closed): back after the lease.
  spin_for(300ms);
  EXPECT_FALSE(h.registry.grabs_suspended());
  EXPECT_EQ(h.keys->registered, std::set<Accelerator>{acc("ctrl+k")});

  // An explicit resume ends it at once and the timer does nothing later.
  lease.suspend();
  ASSERT_TRUE(lease.resume().ok());
  EXPECT_FALSE(lease.active());
  h.keys->calls.clear();
  spin_for(300ms);
  EXPECT_TRUE(h.keys->calls.empty());
}

}  // namespace
}  // namespace ostrel::shortcuts

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
