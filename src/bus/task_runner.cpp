#include "bus/task_runner.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace ostrel::bus {
namespace {

class QtTaskRunner final : public TaskRunner {
 public:
  void run_in_background(std::function<void()> work) override {
    QThreadPool::globalInstance()->start(std::move(work));
  }
  void post_to_main(std::function<void()> work) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }
};

}  // namespace

std::unique_ptr<TaskRunner> make_qt_task_runner() { return std::make_unique<QtTaskRunner>(); }

}  // namespace ostrel::bus
