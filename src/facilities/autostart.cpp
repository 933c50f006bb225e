#include "facilities/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "lib/app_config.h"

namespace ostrel::facilities {
namespace {

constexpr const char* kWriteFailed = "Failed to write autostart entry: ";
constexpr const char* kReadFailed = "Failed to read autostart entry: ";

// The escapes every string value takes.
QString escape_string_value(const QString& text) {
  QString out;
  for (const QChar c : text) {
    if (c == u'\\') {
      out += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c == u'\r') {
      out += QStringLiteral("\\r");
    } else {
      out += c;
    }
  }
  return out;
}

// Why `dir` cannot hold the entry, or an empty text.
QString folder_problem(const QString& dir) {
  const QFileInfo info(dir);
  if (info.exists() && !info.isDir()) return "the path " + dir + " is not a folder";
  if (!info.exists() && !QDir().mkpath(dir)) return "cannot create the folder " + dir;
  return {};
}

}  // namespace

QString default_autostart_dir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/autostart");
}

std::string desktop_exec_value(const QString& program) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : program) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  quoted.replace(u'%', QStringLiteral("%%"));
  return escape_string_value(quoted).toStdString();
}

Autostart::Autostart(QString dir, QString program)
    : dir_(std::move(dir)), program_(std::move(program)) {}

// The application id already ends in ".desktop".
QString Autostart::entry_path() const {
  return dir_ + u'/' + QString::fromUtf8(config::kAppId.data(), config::kAppId.size());
}

Status Autostart::initialize() const {
  if (const QString problem = folder_problem(dir_); !problem.isEmpty()) {
    return fail(problem.toStdString());
  }
  return {};
}

Status Autostart::write_entry(bool enabled) const {
  if (const QString problem = folder_problem(dir_); !problem.isEmpty()) {
    return fail(kWriteFailed + problem.toStdString());
  }
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + std::string(config::kProductName) + "\n";
  text += "Exec=" + desktop_exec_value(program_) + "\n";
  text += "TryExec=" + escape_string_value(program_).toStdString() + "\n";
  text += "Terminal=false\n";
  text += std::string("X-GNOME-Autostart-enabled=") + (enabled ? "true" : "false") + "\n";
  if (!enabled) text += "Hidden=true\n";

  QSaveFile file(entry_path());
  if (!file.open(QIODevice::WriteOnly)) {
    return fail(kWriteFailed + file.errorString().toStdString());
  }
  file.write(QByteArray::fromStdString(text));
  if (!file.commit()) return fail(kWriteFailed + file.errorString().toStdString());
  return {};
}

Status Autostart::enable() const { return write_entry(true); }

Status Autostart::disable() const { return write_entry(false); }

Result<bool> Autostart::is_enabled() const {
  QFile file(entry_path());
  if (!file.exists()) return false;
  if (!file.open(QIODevice::ReadOnly)) return fail(kReadFailed + file.errorString().toStdString());
  bool in_entry_group = false;
  bool enabled = true;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine().trimmed();
    if (line.startsWith('[')) {
      in_entry_group = line == "[Desktop Entry]";
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (!in_entry_group || eq < 0) continue;
    const QByteArray key = line.left(eq).trimmed();
    const QByteArray value = line.mid(eq + 1).trimmed();
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  if (file.error() != QFileDevice::NoError) {
    return fail(kReadFailed + file.errorString().toStdString());
  }
  return enabled;
}

std::unique_ptr<Autostart> make_autostart() {
  return std::make_unique<Autostart>(default_autostart_dir(),
                                     QCoreApplication::applicationFilePath());
}

void initialize_autostart(const Autostart& autostart,
                          const std::function<void(const std::string&)>& log) {
  if (auto s = autostart.initialize(); !s) {
    log("Failed to initialize autostart plugin: " + s.error());
  }
}

void register_autostart_commands(bus::CommandTable& table, const Autostart& autostart) {
  using bus::CallContext;
  const auto app = bus::kAppWindows;
  table.add("autostart.enable", bus::Runs::main_thread, app,
            [&autostart](const CallContext&, const Json&) {
              return bus::null_or_error(autostart.enable());
            });
  table.add("autostart.disable", bus::Runs::main_thread, app,
            [&autostart](const CallContext&, const Json&) {
              return bus::null_or_error(autostart.disable());
            });
  table.add("autostart.is_enabled", bus::Runs::main_thread, app,
            [&autostart](const CallContext&, const Json&) -> Result<Json> {
              auto enabled = autostart.is_enabled();
              if (!enabled.ok()) return enabled.take_error();
              return Json(*enabled);
            });
}

}  // namespace ostrel::facilities
