// The colour-scheme follower against a fake desktop portal on a private session bus
// (run under dbus-run-session).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <vector>

#include "facilities/color_scheme.h"

namespace ostrel::facilities {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers Read as the portal does: the setting's variant inside the method's variant.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortal(uint value) : value_(value) {}

  // Its own connection, so that it is a peer of the follower's, as a real portal is.
  bool start() {
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    return bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(kService);
  }
  void stop() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
  }

  void change(const QString& name_space, const QString& key, uint value) {
    if (name_space == QStringLiteral("org.freedesktop.appearance")) value_ = value;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << name_space << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    bus_.send(signal);
  }

  bool refuse_reads = false;
  int reads = 0;

 public Q_SLOTS:
  QDBusVariant Read(const QString& name_space, const QString& key, const QDBusMessage& message) {
    ++reads;
    if (refuse_reads || name_space != QStringLiteral("org.freedesktop.appearance") ||
        key != QStringLiteral("color-scheme")) {
      bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("no such setting")));
      return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value_))));
  }

 private:
  uint value_;
  QDBusConnection bus_{QStringLiteral("none")};
};

template <class Done>
bool spin_until(Done done, int timeout_ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeout_ms) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

void spin_for(int duration_ms) {
  QEventLoop loop;
  QTimer::singleShot(duration_ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Recorder {
  std::vector<ColorScheme> changes;
  ColorSchemeFollower::Changed callback() {
    return [this](ColorScheme s) { changes.push_back(s); };
  }
};

TEST(ColorScheme, ReadsThePortalAndFollowsItsChanges) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  FakePortal portal(1);
  ASSERT_TRUE(portal.start());
  Recorder seen;
  ColorSchemeFollower follower(QDBusConnection::sessionBus(), seen.callback());
  EXPECT_EQ(follower.scheme(), ColorScheme::light);  // until the portal answers
  ASSERT_TRUE(spin_until([&] { return follower.scheme() == ColorScheme::dark; }));
  EXPECT_EQ(seen.changes, std::vector<ColorScheme>{ColorScheme::dark});

  // Another setting, or another namespace, changes nothing.
  portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
  portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2);
  spin_for(150);
  EXPECT_EQ(follower.scheme(), ColorScheme::dark);

  struct Step {
    uint value;
    ColorScheme expected;
  };
  // 2 is light, 0 (no preference) and anything unknown read as light.
  for (const Step step :
       {Step{2, ColorScheme::light}, Step{1, ColorScheme::dark}, Step{0, ColorScheme::light},
        Step{1, ColorScheme::dark}, Step{7, ColorScheme::light}}) {
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                  step.value);
    EXPECT_TRUE(spin_until([&] { return follower.scheme() == step.expected; }))
        << "value " << step.value;
  }
  EXPECT_EQ(seen.changes.size(), 6U);  // the first answer and five changes
  portal.stop();
}

TEST(ColorScheme, LightWithoutAnAnswer) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
  {
    // No portal on the bus at all.
    Recorder seen;
    ColorSchemeFollower follower(QDBusConnection::sessionBus(), seen.callback());
    spin_for(300);
    EXPECT_EQ(follower.scheme(), ColorScheme::light);
    EXPECT_TRUE(seen.changes.empty());
  }
  {
    // A portal that does not know the setting.
    FakePortal portal(1);
    portal.refuse_reads = true;
    ASSERT_TRUE(portal.start());
    Recorder seen;
    ColorSchemeFollower follower(QDBusConnection::sessionBus(), seen.callback());
    ASSERT_TRUE(spin_until([&] { return portal.reads == 1; }));
    spin_for(100);
    EXPECT_EQ(follower.scheme(), ColorScheme::light);
    // It is still followed when the desktop starts saying something.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
    EXPECT_TRUE(spin_until([&] { return follower.scheme() == ColorScheme::dark; }));
    portal.stop();
  }
  {
    // No session bus: light, and nothing fails.
    Recorder seen;
    ColorSchemeFollower follower(QDBusConnection(QStringLiteral("not connected")), seen.callback());
    EXPECT_EQ(follower.scheme(), ColorScheme::light);
  }
}

TEST(ColorScheme, PortalValuesInAnyWrapping) {
  const QVariant one = QVariant::fromValue(uint{1});
  const QVariant wrapped = QVariant::fromValue(QDBusVariant(one));
  const QVariant twice = QVariant::fromValue(QDBusVariant(wrapped));
  EXPECT_EQ(scheme_from_portal(one), ColorScheme::dark);
  EXPECT_EQ(scheme_from_portal(wrapped), ColorScheme::dark);
  EXPECT_EQ(scheme_from_portal(twice), ColorScheme::dark);
  EXPECT_EQ(scheme_from_portal(QVariant::fromValue(QStringLiteral("dark"))), ColorScheme::light);
  EXPECT_EQ(scheme_from_portal(QVariant()), ColorScheme::light);
  EXPECT_EQ(to_text(ColorScheme::dark), "dark");
  EXPECT_EQ(to_text(ColorScheme::light), "light");
}

}  // namespace
}  // namespace ostrel::facilities

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "color_scheme_test.moc"
