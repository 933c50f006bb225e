#include "facilities/color_scheme.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace ostrel::facilities {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

constexpr uint kPortalDark = 1;

}  // namespace

std::string to_text(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

ColorScheme scheme_from_portal(const QVariant& value) {
  QVariant v = value;
  // Read answers a variant in a variant (the method's `v` around the setting's own).
  for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() &&
                      v.metaType() == QMetaType::fromType<QDBusVariant>();
       ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint number = v.toUInt(&ok);
  return ok && number == kPortalDark ? ColorScheme::dark : ColorScheme::light;
}

ColorSchemeFollower::ColorSchemeFollower(QDBusConnection bus, Changed changed)
    : bus_(std::move(bus)), changed_(std::move(changed)) {
  if (!bus_.isConnected()) return;  // no session bus: light, as without a portal
  if (!bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(on_setting_changed(QDBusMessage)))) {
    qWarning("Failed to follow the desktop's colour scheme: %s",
             qPrintable(bus_.lastError().message()));
  }
  QDBusMessage read =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << kNamespace << kKey;
  // Without a portal the call fails quickly (no such service); nothing waits for it.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 5000), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this](QDBusPendingCallWatcher* call) {
                     const QDBusPendingReply<QDBusVariant> reply = *call;
                     if (!reply.isError()) set(scheme_from_portal(reply.argumentAt(0)));
                     call->deleteLater();
                   });
}

void ColorSchemeFollower::on_setting_changed(const QDBusMessage& message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
  set(scheme_from_portal(args[2]));
}

void ColorSchemeFollower::set(ColorScheme scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  if (changed_) changed_(scheme);
}

void register_color_scheme_commands(bus::CommandTable& table, const ColorSchemeFollower& follower) {
  table.add("appearance.color_scheme", bus::Runs::main_thread, bus::kAppWindows,
            [&follower](const bus::CallContext&, const Json&) -> Result<Json> {
              return Json(to_text(follower.scheme()));
            });
}

}  // namespace ostrel::facilities
