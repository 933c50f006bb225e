// The secrets.* bus rows. SecretsKeyring runs inside tests/with_keyring.sh (a private D-Bus
// session with a real gnome-keyring); SecretsMemory runs with DBUS_SESSION_BUS_ADDRESS pointing
// nowhere. tests/CMakeLists.txt picks the suites per run with GTEST_FILTER.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <memory>
#include <vector>

#include "bus/dispatcher.h"
#include "facilities/secrets.h"

namespace ostrel {
namespace {

using facilities::SecretStore;
using facilities::SecretStoreOptions;

template <class Pred>
bool pump_until(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// One store with its own bus, as the application has it.
class SecretsBus {
 public:
  SecretsBus()
      : runner_(bus::make_qt_task_runner()), store_(options()), dispatcher_(table_, *runner_) {
    facilities::register_secrets_commands(table_, store_);
  }

  Result<Json> call(const std::string& name, const Json& args = Json::object(),
                    const std::string& window = "dashboard") {
    std::optional<Result<Json>> answer;
    dispatcher_.dispatch(window, name, args,
                         [&answer](const Result<Json>& r) { answer.emplace(r); });
    if (!pump_until([&answer] { return answer.has_value(); })) return fail("no answer");
    return *answer;
  }

  Result<Json> set(const std::string& key, const std::string& value) {
    return call("secrets.set", Json{{"key", key}, {"value", value}});
  }
  Result<Json> remove(const std::string& key) { return call("secrets.delete", Json{{"key", key}}); }
  Json values() {
    auto all = call("secrets.get_all");
    EXPECT_TRUE(all.ok()) << (all.ok() ? "" : all.error());
    return all.ok() ? all->at("values") : Json();
  }
  std::string backend() {
    auto status = call("secrets.status");
    EXPECT_TRUE(status.ok());
    return status.ok() ? status->at("backend").get<std::string>() : "";
  }

  std::vector<std::string> log;

 private:
  SecretStoreOptions options() {
    SecretStoreOptions o;
    o.log = [this](const std::string& line) { log.push_back(line); };
    return o;
  }

  std::unique_ptr<bus::TaskRunner> runner_;
  bus::CommandTable table_;
  SecretStore store_;
  bus::Dispatcher dispatcher_;
};

// Values unlikely to occur anywhere by chance.
const std::string kOpenAiKey = "sk-proj-Zq81vKx0-ostrel-test-5d1f93";
const std::string kGroqKey = "gsk_ÄÖü-ключ-ostrel-test-77c2e0";

TEST(SecretKeys, KeysNameAProviderVariable) {
  struct Case {
    std::string key;
    const char* problem;  // empty: accepted
  };
  const Case cases[] = {
      {"openai/API_KEY", ""},
      {"my-provider-1723456789/SECRET_TOKEN", ""},
      {"a/b/API_KEY", ""},  // provider ids may contain a slash: the name follows the last
      {"", "Invalid secret key: it is empty"},
      {"API_KEY", "Invalid secret key: expected <providerId>/<NAME>"},
      {"index", "Invalid secret key: expected <providerId>/<NAME>"},
      {"/API_KEY", "Invalid secret key: expected <providerId>/<NAME>"},
      {"openai/", "Invalid secret key: expected <providerId>/<NAME>"},
      {"openai/API\nKEY", "Invalid secret key: it contains a control character"},
      {"openai/API\x7f", "Invalid secret key: it contains a control character"},
      {"p/" + std::string(254, 'K'), ""},
      {"p/" + std::string(255, 'K'), "Invalid secret key: longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facilities::secret_key_problem(c.key).value_or(""), c.problem) << c.key;
  }
}

// Files under `root` that hold `needle` (raw or base64).
std::vector<QString> files_holding(const QString& root, const std::string& needle) {
  const QByteArray raw = QByteArray::fromStdString(needle);
  std::vector<QString> found;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray content = file.readAll();
    if (content.contains(raw) || content.contains(raw.toBase64())) found.push_back(file.fileName());
  }
  return found;
}

// What an independent Secret Service client finds for a key of ours.
std::optional<std::string> lookup_with_secret_tool(const std::string& key) {
  QProcess tool;
  tool.start("secret-tool",
             {"lookup", "server", "app.ostrel.desktop", "user", QString::fromStdString(key)});
  if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return std::nullopt;
  return tool.readAllStandardOutput().toStdString();
}

TEST(SecretsKeyring, SecretsRoundTripThroughTheSystemKeyring) {
  const QString home = qEnvironmentVariable("HOME");
  ASSERT_TRUE(home.startsWith(QDir::tempPath())) << "run through tests/with_keyring.sh";

  SecretsBus first;
  EXPECT_EQ(first.backend(), "keyring");
  EXPECT_EQ(first.values(), Json::object());

  ASSERT_TRUE(first.set("openai/API_KEY", "first value").ok());
  ASSERT_TRUE(first.set("openai/API_KEY", kOpenAiKey).ok());  // replaces
  ASSERT_TRUE(first.set("groq/API_KEY", kGroqKey).ok());
  ASSERT_TRUE(first.set("azure/SUBSCRIPTION_KEY", "").ok());
  const Json expected = {
      {"azure/SUBSCRIPTION_KEY", ""}, {"groq/API_KEY", kGroqKey}, {"openai/API_KEY", kOpenAiKey}};
  EXPECT_EQ(first.values(), expected);
  auto all = first.call("secrets.get_all");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->at("backend"), "keyring");

  // A later run (a fresh store) finds every secret without knowing the keys.
  SecretsBus second;
  EXPECT_EQ(second.values(), expected);
  // So does any other Secret Service client.
  EXPECT_EQ(lookup_with_secret_tool("groq/API_KEY"), kGroqKey);

  ASSERT_TRUE(second.remove("groq/API_KEY").ok());
  ASSERT_TRUE(second.remove("never/STORED").ok());  // deleting what is not there is fine
  const Json remaining = {{"azure/SUBSCRIPTION_KEY", ""}, {"openai/API_KEY", kOpenAiKey}};
  EXPECT_EQ(second.values(), remaining);
  EXPECT_EQ(SecretsBus().values(), remaining);
  EXPECT_EQ(lookup_with_secret_tool("groq/API_KEY"), std::nullopt);

  // Nothing was logged, and no value reached a file in the clear (the keyring's own files are
  // encrypted; QtKeychain's plaintext fallback would write one under the config folder).
  EXPECT_TRUE(first.log.empty());
  EXPECT_TRUE(second.log.empty());
  EXPECT_FALSE(QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/keyrings").isEmpty())
      << "the keyring daemon does not keep its files in this test's folders";
  for (const std::string& value : {kOpenAiKey, kGroqKey}) {
    EXPECT_EQ(files_holding(home, value), std::vector<QString>{}) << value;
  }
}

TEST(SecretsKeyring, RefusedCallsChangeNothing) {
  SecretsBus store;
  ASSERT_TRUE(store.set("mistral/API_KEY", "kept").ok());
  const Json before = store.values();
  ASSERT_EQ(before.at("mistral/API_KEY"), "kept");
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"secrets.set", Json{{"key", "mistral/API_KEY"}},
       "command secrets.set missing required key value"},
      {"secrets.set", Json{{"key", 5}, {"value", "x"}},
       "invalid args `key` for command `secrets.set`: invalid type: integer `5`, expected a "
       "string"},
      {"secrets.set", Json{{"key", "API_KEY"}, {"value", "x"}},
       "Invalid secret key: expected <providerId>/<NAME>"},
      {"secrets.set", Json{{"key", "mistral/API_KEY"}, {"value", std::string(65537, 'v')}},
       "Secret value too long: at most 65536 bytes"},
      {"secrets.set", Json{{"key", "mistral/API_KEY"}, {"value", std::string("a\0b", 3)}},
       "Secret value must not contain a NUL character"},
      {"secrets.delete", Json::object(), "command secrets.delete missing required key key"},
      {"secrets.delete", Json{{"key", "index"}},
       "Invalid secret key: expected <providerId>/<NAME>"},
  };
  for (const auto& c : cases) {
    auto r = store.call(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  auto capture = store.call("secrets.get_all", Json::object(), "capture-overlay-1");
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.error(), "Command secrets.get_all is not available in the capture window");
  EXPECT_EQ(store.values(), before);
}

TEST(SecretsMemory, WithoutAKeyringValuesLastForThisRunOnly) {
  ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("nonexistent"));
  SecretsBus store;
  EXPECT_EQ(store.backend(), "memory");
  ASSERT_TRUE(store.set("openai/API_KEY", kOpenAiKey).ok());
  ASSERT_TRUE(store.set("groq/API_KEY", kGroqKey).ok());
  ASSERT_TRUE(store.remove("groq/API_KEY").ok());
  auto all = store.call("secrets.get_all");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (Json{{"backend", "memory"}, {"values", {{"openai/API_KEY", kOpenAiKey}}}}));

  // Decided once and said once, without a value.
  ASSERT_EQ(store.log.size(), 1U);
  EXPECT_NE(store.log[0].find("kept in memory for this run only"), std::string::npos)
      << store.log[0];
  EXPECT_EQ(store.log[0].find(kOpenAiKey), std::string::npos);
  std::cerr << store.log[0] << "\n";

  // Another run starts empty: nothing was written anywhere.
  SecretsBus next_run;
  EXPECT_EQ(next_run.values(), Json::object());
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
