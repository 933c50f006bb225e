#include "bus/task_runner.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace ostrel::bus {
namespace {

// Background commands may block for long (transcription, model loading), so the pool is larger
// than the core count.
constexpr int kBackgroundThreads = 16;

class QtTaskRunner final : public TaskRunner {
 public:
  QtTaskRunner() { pool_.setMaxThreadCount(kBackgroundThreads); }
  ~QtTaskRunner() override { pool_.waitForDone(); }
  void drain() override { pool_.waitForDone(); }
  QtTaskRunner(const QtTaskRunner&) = delete;
  QtTaskRunner& operator=(const QtTaskRunner&) = delete;

  void run_in_background(std::function<void()> work) override { pool_.start(std::move(work)); }
  void post_to_main(std::function<void()> work) override {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  }

 private:
  QThreadPool pool_;
};

}  // namespace

std::unique_ptr<TaskRunner> make_qt_task_runner() { return std::make_unique<QtTaskRunner>(); }

}  // namespace ostrel::bus
