// The paste keystroke and the focus: given back to the user's window only when ours has it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "facilities/focus_returning_keyboard.h"
#include "platform/fake/fake_focus.h"

namespace ostrel {
namespace {

using facilities::FocusReturn;
using platform::fake::FakeFocusHistory;

// Notes which window had the focus when each keystroke was sent.
class FocusSeeingKeyboard final : public facilities::Keyboard {
 public:
  explicit FocusSeeingKeyboard(const FakeFocusHistory& focus) : focus_(focus) {}
  Status paste() override {
    received_by.push_back(focus_.focused);
    if (!fail_with.empty()) return fail(fail_with);
    return {};
  }
  std::vector<std::string> received_by;
  std::string fail_with;

 private:
  const FakeFocusHistory& focus_;
};

struct Desk {
  Desk() {
    auto f = std::make_unique<FakeFocusHistory>();
    auto k = std::make_unique<FocusSeeingKeyboard>(*f);
    focus = f.get();
    keys = k.get();
    keyboard = std::make_unique<facilities::FocusReturningKeyboard>(
        std::move(k), std::move(f), [this](const std::string& line) { log.push_back(line); });
  }
  FakeFocusHistory* focus;
  FocusSeeingKeyboard* keys;
  std::unique_ptr<facilities::FocusReturningKeyboard> keyboard;
  std::vector<std::string> log;
};

struct Case {
  const char* name;
  std::string focused;     // at paste time
  std::string remembered;  // before the bar took the focus
  std::set<std::string> open_windows;
  std::string pasted_into;
  bool focus_asked_back = false;
  bool slow = false;
  std::string logged{};  // "" when nothing is logged
};

TEST(PasteFocus, TheKeystrokeReachesTheUsersWindow) {
  const std::set<std::string> both{"editor", "dashboard"};
  const std::vector<Case> cases = {
      {.name = "the bar's button focused the bar",
       .focused = "main",
       .remembered = "editor",
       .open_windows = both,
       .pasted_into = "editor",
       .focus_asked_back = true},
      {.name = "a global shortcut left the focus with the editor",
       .focused = "editor",
       .remembered = "dashboard",
       .open_windows = both,
       .pasted_into = "editor"},
      {.name = "the dashboard is typed in",
       .focused = "dashboard",
       .remembered = "editor",
       .open_windows = both,
       .pasted_into = "dashboard"},
      {.name = "the bar's button was clicked while the dashboard had the focus",
       .focused = "main",
       .remembered = "dashboard",
       .open_windows = both,
       .pasted_into = "dashboard",
       .focus_asked_back = true},
      {.name = "no window has the focus",
       .focused = "",
       .remembered = "editor",
       .open_windows = both,
       .pasted_into = ""},
      {.name = "the editor was closed meanwhile",
       .focused = "main",
       .remembered = "editor",
       .open_windows = {"dashboard"},
       .pasted_into = "main",
       .focus_asked_back = true,
       .logged = "paste: focus not given back: the earlier window is gone"},
      {.name = "no other window since start-up",
       .focused = "main",
       .remembered = "",
       .open_windows = {},
       .pasted_into = "main",
       .focus_asked_back = true,
       .logged = "paste: focus not given back: no earlier window"},
      {.name = "the editor takes the focus too late",
       .focused = "main",
       .remembered = "editor",
       .open_windows = both,
       .pasted_into = "main",
       .focus_asked_back = true,
       .slow = true,
       .logged = "paste: focus not given back: the earlier window did not take the focus in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    desk.focus->focused = c.focused;
    desk.focus->remembered = c.remembered;
    desk.focus->open_windows = c.open_windows;
    desk.focus->slow = c.slow;

    ASSERT_TRUE(desk.keyboard->paste().ok());
    EXPECT_EQ(desk.keys->received_by, std::vector<std::string>{c.pasted_into});
    EXPECT_EQ(desk.focus->calls.size(), c.focus_asked_back ? 1U : 0U);
    EXPECT_EQ(desk.log,
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
}

TEST(PasteFocus, TheKeyboardsFailureIsTheResultAfterTheFocusWentBack) {
  Desk desk;
  desk.focus->focused = "main";
  desk.focus->remembered = "editor";
  desk.focus->open_windows = {"editor"};
  desk.keys->fail_with = "xtest: the X server refused a key event";
  const Status s = desk.keyboard->paste();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "xtest: the X server refused a key event");
  EXPECT_EQ(desk.focus->focused, "editor");
}

TEST(PasteFocus, EachPasteLooksAtTheFocusAgain) {
  Desk desk;
  desk.focus->focused = "main";
  desk.focus->remembered = "editor";
  desk.focus->open_windows = {"editor", "terminal"};
  ASSERT_TRUE(desk.keyboard->paste().ok());
  // The user moves on to the terminal with a global shortcut: the focus stays there.
  desk.focus->focused = "terminal";
  ASSERT_TRUE(desk.keyboard->paste().ok());
  EXPECT_EQ(desk.keys->received_by, (std::vector<std::string>{"editor", "terminal"}));
  EXPECT_EQ(desk.focus->calls.size(), 1U);
}

}  // namespace
}  // namespace ostrel
