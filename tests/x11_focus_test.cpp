// Runs under Xvfb, without a window manager: the focus history beside a real Qt panel and the
// window of "another application" (a connection of the test's own), clicked through XTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_focus_history.h"
#include "platform/x11/x11_panel.h"
#include "platform/x11/xlib.h"  // last: it #undefs clashing macros

namespace ostrel::platform::x11 {
namespace {

using facilities::FocusReturn;

template <class Pred>
bool pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

::Window focused(Display* display) {
  ::Window focus = kXNone;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

// Another application's window, mapped and focused.
struct Editor {
  Editor() : display(open_display()) {
    Display* d = display.get();
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 400, 400, 200, 100, 0, 0, 0);
    XSelectInput(d, window, StructureNotifyMask);
    XMapWindow(d, window);
    XEvent e;
    do {
      XNextEvent(d, &e);
    } while (e.type != MapNotify);
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
  }
  ~Editor() { XDestroyWindow(display.get(), window); }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  DisplayPtr display;
  ::Window window = 0;
};

class X11FocusHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No window holds the focus when the history starts: it learns only from what follows.
    XSetInputFocus(user_.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(user_.get(), False);
    ASSERT_TRUE(make_x11_panel()->make_panel(bar_).ok());
    bar_.setGeometry(100, 100, 200, 60);
    bar_.show();
    ASSERT_TRUE(pump_until([this] { return bar_.windowHandle()->isExposed(); }));
    history_ = make_x11_focus_history();
  }

  // The user's mouse, as XTest gives it. The press reaches the bar; Qt's own focus request then
  // carries the time of an earlier event and the server may refuse it, so the test gives the bar
  // the focus itself once Qt has seen the press, as a click-to-focus window manager would.
  void click_bar() {
    Display* d = user_.get();
    const QPoint centre = bar_.mapToGlobal(bar_.rect().center());
    const int before = bar_.presses;
    XTestFakeMotionEvent(d, -1, centre.x(), centre.y(), 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    ASSERT_TRUE(pump_until([&] { return bar_.presses > before; })) << "the press never came";
    XSetInputFocus(d, static_cast<::Window>(bar_.winId()), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(history_->bar_focused());
  }

  // The panel, counting the presses Qt hands it.
  struct Bar : QWidget {
    void mousePressEvent(QMouseEvent* /*event*/) override { ++presses; }
    int presses = 0;
  };

  DisplayPtr user_ = open_display();
  Bar bar_;
  std::unique_ptr<facilities::FocusHistory> history_;
};

TEST_F(X11FocusHistoryTest, TheWindowFocusedBeforeAClickOnTheBarGetsItBack) {
  Editor editor;
  EXPECT_FALSE(history_->bar_focused());
  click_bar();
  EXPECT_EQ(history_->return_focus(), FocusReturn::returned);
  EXPECT_EQ(focused(user_.get()), editor.window);
  EXPECT_FALSE(history_->bar_focused());
  // A second click on the bar, with the bar focused already, changes nothing remembered.
  click_bar();
  click_bar();
  EXPECT_EQ(history_->return_focus(), FocusReturn::returned);
  EXPECT_EQ(focused(user_.get()), editor.window);
}

TEST_F(X11FocusHistoryTest, AWindowClosedOrHiddenMeanwhileLeavesTheFocusOnTheBar) {
  for (const bool close : {true, false}) {
    SCOPED_TRACE(close ? "closed" : "hidden");
    auto editor = std::make_unique<Editor>();
    click_bar();
    if (close) {
      editor.reset();
    } else {
      XUnmapWindow(editor->display.get(), editor->window);
      XSync(editor->display.get(), False);
    }
    XSync(user_.get(), False);
    EXPECT_EQ(history_->return_focus(), FocusReturn::window_gone);
    EXPECT_TRUE(history_->bar_focused());
  }
}

TEST_F(X11FocusHistoryTest, WithNoOtherWindowBeforeTheClickThereIsNothingToGiveBack) {
  click_bar();
  EXPECT_EQ(history_->return_focus(), FocusReturn::nothing_remembered);
  EXPECT_TRUE(history_->bar_focused());
}

}  // namespace
}  // namespace ostrel::platform::x11

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
