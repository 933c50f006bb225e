#include "lib/run.h"

#include <QApplication>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "facilities/local_storage_scrub.h"
#include "lib/app_config.h"
#include "lib/app_paths.h"
#include "lib/core.h"
#include "window/web_security.h"

namespace ostrel {
namespace {

constexpr unsigned kContextStackBytes = 8U * 1024U * 1024U;
// The web engine closes the local storage on a thread of its own just after the profile goes.
constexpr int kStoreCloseWaitMs = 2000;

// Remote debugging only when asked for, and only on the loopback interface.
void configure_remote_debugging() {
  const char* port = std::getenv("OSTREL_REMOTE_DEBUG_PORT");
  if (port == nullptr || *port == '\0') {
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return;
  }
  char* end = nullptr;
  const long value = std::strtol(port, &end, 10);
  if (*end != '\0' || value < 1 || value > 65535) {
    std::fprintf(stderr, "Ignoring OSTREL_REMOTE_DEBUG_PORT=%s: not a port number\n", port);
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    return;
  }
  const std::string address = "127.0.0.1:" + std::to_string(value);
  setenv("QTWEBENGINE_REMOTE_DEBUGGING", address.c_str(), 1);
}

struct AppContext {
  bool ok = false;
  std::string error;
};

// The embedded context: configuration and UI files compiled into the executable.
AppContext build_context() {
  AppContext context;
  if (!QFile::exists(QStringLiteral(":/ui/index.html"))) {
    context.error = "the UI files (index.html) are not in the executable";
    return context;
  }
  context.ok = true;
  return context;
}

AppContext build_context_on_large_stack() {
  AppContext context;
  std::unique_ptr<QThread> thread(QThread::create([&context] { context = build_context(); }));
  thread->setStackSize(kContextStackBytes);
  thread->start();
  if (!thread->isRunning() && !thread->isFinished()) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  thread->wait();
  return context;
}

// Reports a folder that cannot hold the application's files; never fatal.
bool check_folder(const QString& what, const QString& path, const char* consequence) {
  if (auto problem = folder_problem(path)) {
    std::fprintf(stderr, "Ostrel: cannot use the %s folder %s: %s; %s\n", what.toUtf8().constData(),
                 path.toUtf8().constData(), problem->toUtf8().constData(), consequence);
    return false;
  }
  return true;
}

}  // namespace

int run(int argc, char** argv) {
  configure_remote_debugging();
  window::register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

  const AppContext context = build_context_on_large_stack();
  if (!context.ok) {
    std::fprintf(stderr, "error while creating the generated application context: %s\n",
                 context.error.c_str());
    return 101;
  }

  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(config::kFolderName.data()));
  QCoreApplication::setApplicationVersion(QString::fromUtf8(config::kVersion.data()));
  QGuiApplication::setDesktopFileName(QString::fromUtf8(config::kAppId.data()));
  QGuiApplication::setQuitOnLastWindowClosed(false);

  const AppPaths paths = app_paths();
  check_folder(QStringLiteral("configuration"), paths.config_dir,
               "conversations and prompts cannot be saved");
  const bool keep_web_data =
      check_folder(QStringLiteral("data"), paths.data_dir, "settings will not be kept after exit");

  // The local storage is rewritten only while no profile has it open. A failed rewrite is logged
  // and stays asked for, to be tried at the next exit or start.
  const facilities::LocalStorageScrub scrub(paths.config_dir.toStdString(),
                                            paths.web_profile_dir().toStdString());
  if (keep_web_data) (void)scrub.run_if_requested();

  int status = 0;
  {
    Core core(paths, keep_web_data);
    core.windows->create_main();
    startup_step(core);
    status = QApplication::exec();
  }
  if (keep_web_data) (void)scrub.run_if_requested(kStoreCloseWaitMs);
  return status;
}

}  // namespace ostrel
