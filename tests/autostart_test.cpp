// autostart.* against real files in a temporary XDG_CONFIG_HOME; the entries are checked by the
// freedesktop validator and launched by GLib's own desktop-entry launcher (gio launch).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "bus/dispatcher.h"
#include "facilities/autostart.h"

// Readable failure messages.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace ostrel {
namespace {

using facilities::Autostart;

class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() : runner_(bus::make_qt_task_runner()), dispatcher_(table_, *runner_) {
    EXPECT_TRUE(home_.isValid());
    qputenv("XDG_CONFIG_HOME", home_.path().toUtf8());
  }
  ~AutostartTest() override { qunsetenv("XDG_CONFIG_HOME"); }

  // A facility for `program` in $XDG_CONFIG_HOME/autostart, on its own bus.
  Autostart& facility(const QString& program) {
    autostart_ = std::make_unique<Autostart>(facilities::default_autostart_dir(), program);
    table_ = bus::CommandTable();
    facilities::register_autostart_commands(table_, *autostart_);
    return *autostart_;
  }

  Result<Json> call(const std::string& name) {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch("dashboard", name, Json::object(),
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    EXPECT_TRUE(answer.has_value());  // main-thread rows answer at once
    return answer ? *answer : fail("no answer");
  }

  [[nodiscard]] QString entry_text() const {
    QFile file(autostart_->entry_path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir home_;
  std::unique_ptr<bus::TaskRunner> runner_;
  bus::CommandTable table_;
  bus::Dispatcher dispatcher_;
  std::unique_ptr<Autostart> autostart_;
};

// What the freedesktop validator says about a file (empty: valid).
QString validation_problems(const QString& path) {
  QProcess validator;
  validator.start("desktop-file-validate", {path});
  if (!validator.waitForFinished(30000)) return "desktop-file-validate did not run";
  const QString output = QString::fromUtf8(validator.readAll());
  return validator.exitCode() == 0
             ? output.trimmed()
             : "exit " + QString::number(validator.exitCode()) + ": " + output;
}

TEST_F(AutostartTest, EnableDisableRoundTrip) {
  EXPECT_EQ(facilities::default_autostart_dir(), home_.path() + "/autostart");
  Autostart& autostart = facility("/opt/Ostrel/ostrel");
  EXPECT_EQ(autostart.entry_path(), home_.path() + "/autostart/app.ostrel.desktop");

  EXPECT_EQ(call("autostart.is_enabled").value(), Json(false));  // no entry yet

  ASSERT_EQ(call("autostart.enable").value(), Json(nullptr));
  EXPECT_EQ(call("autostart.is_enabled").value(), Json(true));
  EXPECT_EQ(entry_text(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Ostrel\n"
            "Exec=\"/opt/Ostrel/ostrel\"\n"
            "TryExec=/opt/Ostrel/ostrel\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(validation_problems(autostart.entry_path()), "");

  ASSERT_TRUE(call("autostart.disable").ok());
  EXPECT_EQ(call("autostart.is_enabled").value(), Json(false));
  EXPECT_TRUE(QFile::exists(autostart.entry_path()));  // kept, marked hidden
  EXPECT_TRUE(entry_text().contains("\nHidden=true\n"));
  EXPECT_EQ(validation_problems(autostart.entry_path()), "");

  ASSERT_TRUE(call("autostart.enable").ok());
  EXPECT_EQ(call("autostart.is_enabled").value(), Json(true));
  EXPECT_FALSE(entry_text().contains("Hidden"));
}

TEST_F(AutostartTest, EntriesSwitchedOffByHandAreNotEnabled) {
  Autostart& autostart = facility("/opt/Ostrel/ostrel");
  ASSERT_TRUE(QDir().mkpath(facilities::default_autostart_dir()));
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=ostrel\n", true},
      {"[Desktop Entry]\nExec=ostrel\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=ostrel\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=ostrel\nHidden=false\n", true},
      // Only the main group counts.
      {"[Desktop Entry]\nExec=ostrel\n[Desktop Action quit]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    QFile file(autostart.entry_path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.text);
    file.close();
    EXPECT_EQ(call("autostart.is_enabled").value(), Json(c.enabled)) << c.text;
  }
}

// Runs `entry` through GLib's launcher and returns what the started program recorded.
QString launch_with_gio(const QString& entry, const QString& record) {
  QProcess gio;
  gio.start("gio", {"launch", entry});
  if (!gio.waitForFinished(30000) || gio.exitCode() != 0) {
    return "gio launch failed: " + QString::fromUtf8(gio.readAllStandardError());
  }
  QElapsedTimer timer;
  timer.start();
  while (!QFile::exists(record) && timer.elapsed() < 30000) QThread::msleep(20);
  QThread::msleep(50);  // let the shell finish its one write
  QFile file(record);
  if (!file.open(QIODevice::ReadOnly)) return "the program did not run";
  return QString::fromUtf8(file.readAll());
}

TEST_F(AutostartTest, AnyExecutablePathStaysOneArgument) {
  struct Case {
    QString name;
    bool launch;  // GLib checks the program before it reads "%%", so a path with % is not found
  };
  const Case cases[] = {
      {"Ostrel App", true},         {R"(say "hi" it's)", true},
      {"$HOME `id` $(id)", true},   {R"(back\slash \\ twice)", true},
      {"tab\there;&|<>*?#~", true}, {"100% %f %u", false},
  };
  int n = 0;
  for (const auto& [name, launch] : cases) {
    SCOPED_TRACE(name.toStdString());
    const QString folder = home_.path() + "/bin " + QString::number(n++) + "/" + name;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + "/ostrel";
    const QString record = home_.path() + "/launched-" + QString::number(n);
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$0\" > '" + record + "'\n").toUtf8());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    Autostart& autostart = facility(program);
    ASSERT_TRUE(call("autostart.enable").ok());
    EXPECT_EQ(validation_problems(autostart.entry_path()), "");
    // No arguments, and the program exactly as given.
    if (launch) {
      EXPECT_EQ(launch_with_gio(autostart.entry_path(), record), "0\n" + program + "\n");
    }
  }
}

TEST_F(AutostartTest, AnUnusableFolderIsReportedAndStartUpGoesOn) {
  // A plain file where the folder should be: even root cannot create the folder.
  QFile blocker(home_.path() + "/autostart");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  Autostart& autostart = facility("/opt/Ostrel/ostrel");

  std::vector<std::string> logged;
  facilities::initialize_autostart(autostart,
                                   [&logged](const std::string& line) { logged.push_back(line); });
  const std::string reason =
      "the path " + home_.path().toStdString() + "/autostart is not a folder";
  EXPECT_EQ(logged, std::vector<std::string>{"Failed to initialize autostart plugin: " + reason});

  auto enabled = call("autostart.enable");
  ASSERT_FALSE(enabled.ok());
  EXPECT_EQ(enabled.error(), "Failed to write autostart entry: " + reason);
  auto disabled = call("autostart.disable");
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error(), "Failed to write autostart entry: " + reason);
  EXPECT_EQ(call("autostart.is_enabled").value(), Json(false));

  // A folder that cannot be created at all.
  ASSERT_TRUE(QFile::remove(home_.path() + "/autostart"));
  QFile parent_blocker(home_.path() + "/config-file");
  ASSERT_TRUE(parent_blocker.open(QIODevice::WriteOnly));
  parent_blocker.close();
  const QString below_a_file = home_.path() + "/config-file/autostart";
  Autostart nested(below_a_file, "/opt/Ostrel/ostrel");
  logged.clear();
  facilities::initialize_autostart(nested,
                                   [&logged](const std::string& line) { logged.push_back(line); });
  EXPECT_EQ(logged, std::vector<std::string>{"Failed to initialize autostart plugin: cannot create "
                                             "the folder " +
                                             below_a_file.toStdString()});

  // A usable folder is created at start-up, and nothing is logged.
  Autostart fresh(home_.path() + "/new/autostart", "/opt/Ostrel/ostrel");
  logged.clear();
  facilities::initialize_autostart(fresh,
                                   [&logged](const std::string& line) { logged.push_back(line); });
  EXPECT_TRUE(logged.empty());
  EXPECT_TRUE(QFileInfo(home_.path() + "/new/autostart").isDir());
}

TEST(DesktopExec, QuotingFollowsTheDesktopEntryRules) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/ostrel", R"("/usr/bin/ostrel")"},
      {"/opt/My App/ostrel", R"("/opt/My App/ostrel")"},
      {R"(/a "b"/c)", R"("/a \\"b\\"/c")"},
      {"/a/$x/`y`", R"("/a/\\$x/\\`y\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/a/100%", R"("/a/100%%")"},
      {"/a\tb", R"("/a\tb")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facilities::desktop_exec_value(QString::fromUtf8(c.program)), c.exec) << c.program;
  }
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
