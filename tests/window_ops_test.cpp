/*
 * Checks overlay placement, dashboard show and toggle, resizing and panel focus lines against fake
 * windows. A fake's fields are both input and record: a test sets size, monitor, visible or
 * failing, calls the function under test, then reads position, focused or dashboards_created back.
 * Naming an operation in failing makes that operation return the error "boom", which the function
 * under test is expected to pass on behind its own prefix.
 */
#include <gtest/gtest.h>

#include "support/fake_windows.h"
#include "window/panel_delegate.h"
#include "window/window_ops.h"

namespace ostrel::window {
namespace {

using testing::FakeWindow;
using testing::FakeWindows;

TEST(OverlayPlacement, CentresByTruncatingDivision) {
  struct Case {
    std::int32_t monitor;
    std::int32_t panel;
    std::int32_t x;
  };
  // The expected x is (monitor - panel) / 2 in integer division. For 600 and 603 that is -3 / 2 =
  // -1, where rounding down would give -2.
  const Case cases[] = {
      {1920, 1200, 360},   // 600 logical at scale 2
      {1920, 600, 660},    //
      {1921, 600, 660},    // odd difference truncates
      {600, 601, 0},       // -0.5 truncates toward zero
      {600, 603, -1},      // -1.5 truncates toward zero, not down
      {1000, 3000, -1000}  // wider panel: negative x kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_x(c.monitor, c.panel), c.x) << c.monitor << " / " << c.panel;
  }
}

TEST(OverlayPlacement, MovesTheMainWindowToTopCentreIgnoringMonitorOrigin) {
  FakeWindows windows;
  FakeWindow& main = windows.add("main");
  main.size = {1200, 108};
  // The non-zero origin is there to show that it is not added: (1920 - 1200) / 2 gives 360, while
  // adding the origin would give 860. The scale of 2.0 does not change x either, as both widths
  // are physical pixels.
  main.monitor = Monitor{{500, 300}, {1920, 1080}, 2.0};
  ASSERT_TRUE(setup_main_window(windows).ok());
  EXPECT_EQ(main.position.x, 360);
  EXPECT_EQ(main.position.y, 54);
}

TEST(OverlayPlacement, WithoutPrimaryMonitorTheWindowStays) {
  FakeWindows windows;
  FakeWindow& main = windows.add("main");
  // With no monitor set the call still succeeds, and 7 and 9 are the coordinates the fake started
  // with.
  ASSERT_TRUE(setup_main_window(windows).ok());
  EXPECT_EQ(main.position.x, 7);
  EXPECT_EQ(main.position.y, 9);
}

TEST(OverlayPlacement, FallsBackToOtherWindowsAndReportsFailures) {
  FakeWindows none;
  EXPECT_EQ(setup_main_window(none).error(), "No window found");

  FakeWindows fallback;
  FakeWindow& other = fallback.add("ostrel");
  // A second window with no monitor: had it been picked instead of "ostrel", the expected x of 200
  // would not appear.
  fallback.add("zzz");
  other.monitor = Monitor{{0, 0}, {1000, 800}, 1.0};
  ASSERT_TRUE(setup_main_window(fallback).ok());
  EXPECT_EQ(other.position.x, 200);

  FakeWindows failing;
  FakeWindow& main = failing.add("main");
  // Without a monitor the call succeeds and moves nothing, so set_outer_position could not fail in
  // the loop below.
  main.monitor = Monitor{{0, 0}, {1000, 800}, 1.0};
  for (const char* op : {"primary_monitor", "outer_size", "set_outer_position"}) {
    main.failing = op;
    auto s = setup_main_window(failing);
    EXPECT_FALSE(s.ok()) << op;
  }
}

TEST(Dashboard, ShowCreatesOnceThenReusesTheSameWindow) {
  FakeWindows windows;
  ASSERT_TRUE(show_dashboard_window(windows).ok());
  // The second call has to find the window the first one created, so the creation count stays at
  // 1.
  ASSERT_TRUE(show_dashboard_window(windows).ok());
  EXPECT_EQ(windows.dashboards_created, 1);
  EXPECT_TRUE(windows.windows.at("dashboard")->focused);
}

TEST(Dashboard, ToggleHidesThenShowsThenHides) {
  FakeWindows windows;
  FakeWindow& dashboard = windows.add("dashboard");
  dashboard.visible = true;
  ASSERT_TRUE(toggle_dashboard(windows).ok());
  EXPECT_FALSE(dashboard.visible);
  ASSERT_TRUE(toggle_dashboard(windows).ok());
  EXPECT_TRUE(dashboard.visible);
  EXPECT_TRUE(dashboard.focused);
  ASSERT_TRUE(toggle_dashboard(windows).ok());
  EXPECT_FALSE(dashboard.visible);
  // The existing window served all three toggles, including the one that had to show it again.
  EXPECT_EQ(windows.dashboards_created, 0);
}

TEST(Dashboard, ToggleWithoutDashboardCreatesIt) {
  FakeWindows windows;
  ASSERT_TRUE(toggle_dashboard(windows).ok());
  EXPECT_EQ(windows.dashboards_created, 1);
}

TEST(Dashboard, EachFailingStepGivesItsText) {
  struct Case {
    const char* name;
    bool exists;
    bool visible;
    std::string failing;  // on the existing window, or the new one
    std::string create_fails;
    bool toggle;
    std::string error;
  };
  const Case cases[] = {
      {"show existing", true, false, "show", "", false, "Failed to show dashboard window: boom"},
      {"focus existing", true, false, "focus", "", false, "Failed to focus dashboard window: boom"},
      {"create", false, false, "", "no gpu", false, "Failed to create dashboard window: no gpu"},
      {"show new", false, false, "show", "", false, "Failed to show new dashboard window: boom"},
      {"focus new", false, false, "focus", "", false, "Failed to focus new dashboard window: boom"},
      {"toggle visibility", true, true, "is_visible", "", true,
       "Failed to check dashboard visibility: boom"},
      {"toggle hide", true, true, "hide", "", true, "Failed to hide dashboard window: boom"},
      {"toggle show", true, false, "show", "", true, "Failed to show dashboard window: boom"},
      {"toggle focus", true, false, "focus", "", true, "Failed to focus dashboard window: boom"},
      {"toggle create", false, false, "", "x", true, "Failed to create dashboard window: x"},
      {"toggle show new", false, false, "show", "", true,
       "Failed to show new dashboard window: boom"},
  };
  for (const auto& c : cases) {
    FakeWindows windows;
    // A window that exists takes the failure directly. One still to be created gets it through
    // new_dashboard_failing, while create_fails_with makes the creation itself fail.
    if (c.exists) {
      FakeWindow& d = windows.add("dashboard");
      d.visible = c.visible;
      d.failing = c.failing;
    } else {
      windows.new_dashboard_failing = c.failing;
      windows.create_fails_with = c.create_fails;
    }
    const Status s = c.toggle ? toggle_dashboard(windows) : show_dashboard_window(windows);
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

// Showing comes before focusing, and a failed focus does not undo the show: the caller gets an
// error while the window stays visible.
TEST(Dashboard, FailedFocusLeavesTheWindowShown) {
  FakeWindows windows;
  FakeWindow& d = windows.add("dashboard");
  d.failing = "focus";
  EXPECT_FALSE(show_dashboard_window(windows).ok());
  EXPECT_TRUE(d.visible);
}

TEST(WindowHeight, ResetsWidthTo600AndPrefixesFailures) {
  FakeWindow w("dashboard");
  w.size = {1200, 800};
  // Only the height is passed in; the width of 1200 is replaced by 600 whatever it was before.
  ASSERT_TRUE(set_window_height(w, 54).ok());
  EXPECT_EQ(w.size.width, 600);
  EXPECT_EQ(w.size.height, 54);
  w.failing = "set_inner_size";
  EXPECT_EQ(set_window_height(w, 600).error(), "Failed to resize window: boom");
}

TEST(PanelFocus, LinesForTheTwoNoticesOnly) {
  EXPECT_EQ(panel_focus_line("window_did_become_key"),
            "[info]: \"Ostrel\" panel becomes key window!");
  EXPECT_EQ(panel_focus_line("window_did_resign_key"), "[info]: panel resigned from key window!");
  // An unknown notice gives no value at all, not an empty line.
  EXPECT_EQ(panel_focus_line("window_did_move"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::window
