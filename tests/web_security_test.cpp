/*
 * Checks three pure decisions of the embedded browser window: which requests may load, where a
 * navigation goes, and which path a download gets. Each test walks a table of inputs with the
 * expected answer, so a new rule is usually one more row. No page is loaded. Only the download
 * test touches the disk, inside a temporary folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "window/downloads.h"
#include "window/web_security.h"

namespace ostrel::window {
namespace {

TEST(RequestGuard, OnlyTheAppItselfAndInlineData) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"ostrel://app/index.html", true},
      {"ostrel://app/assets/x.js", true},
      {"ostrel://evil/x.js", false},
      {"data:image/png;base64,AAAA", true},
      {"blob:ostrel://app/1234", true},
      {"http://127.0.0.1:8080/pixel.png", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"qrc:///qtwebchannel/qwebchannel.js", false},
      {"ws://127.0.0.1:1/", false},
  };
  // Streaming the URL names the failing row, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(request_allowed(QUrl(c.url)), c.allowed) << c.url;
}

TEST(Navigation, AppStaysLinksGoOutsideEverythingElseIsRefused) {
  using P = QWebEnginePage;
  struct Case {
    const char* url;
    P::NavigationType type;
    bool main_frame;
    NavigationVerdict verdict;
  };
  // Only a clicked link in the main frame goes outside. The same https address is refused as a
  // redirect, as type Other, or when clicked in a subframe.
  const Case cases[] = {
      {"ostrel://app/chats", P::NavigationTypeTyped, true, NavigationVerdict::allow},
      {"ostrel://app/", P::NavigationTypeReload, true, NavigationVerdict::allow},
      {"https://example.com/", P::NavigationTypeLinkClicked, true, NavigationVerdict::open_outside},
      {"mailto:a@b.c", P::NavigationTypeLinkClicked, true, NavigationVerdict::open_outside},
      {"https://example.com/", P::NavigationTypeRedirect, true, NavigationVerdict::refuse},
      {"https://example.com/", P::NavigationTypeOther, true, NavigationVerdict::refuse},
      {"https://example.com/", P::NavigationTypeLinkClicked, false, NavigationVerdict::refuse},
      {"file:///etc/passwd", P::NavigationTypeLinkClicked, true, NavigationVerdict::refuse},
      {"javascript:alert(1)", P::NavigationTypeLinkClicked, true, NavigationVerdict::refuse},
      {"ostrel://other/", P::NavigationTypeTyped, true, NavigationVerdict::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(QUrl(c.url), c.type, c.main_frame), c.verdict) << c.url;
  }
}

TEST(Downloads, StayInsideTheFolderAndNeverOverwrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path();
  // With chat.md and chat (1).md both present, the first free name is chat (2).md. Empty files are
  // enough, because only their existence matters here.
  QFile existing(folder + "/chat.md");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  QFile second(folder + "/chat (1).md");
  ASSERT_TRUE(second.open(QIODevice::WriteOnly));
  second.close();

  struct Case {
    const char* suggested;
    const char* expected;
  };
  // Directory parts are cut off, a leading dot is dropped, and an empty suggestion becomes
  // "download".
  const Case cases[] = {
      {"notes.md", "notes.md"}, {"chat.md", "chat (2).md"}, {"../../etc/passwd", "passwd"},
      {"/tmp/x.csv", "x.csv"},  {".bashrc", "bashrc"},      {"", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unique_download_path(folder, c.suggested), QDir(folder).filePath(c.expected))
        << c.suggested;
  }
}

}  // namespace
}  // namespace ostrel::window
