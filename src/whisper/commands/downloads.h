#pragma once
// Model downloads: one transfer per model at a time, each into "<filename>.part", checked
// (length, SHA-1, model structure), flushed and renamed. Events to every window: started,
// progress, completed, failed, cancelled.
// Thread rule: every public member may be called from any thread. The transfers run on a thread
// of their own with its own Qt network manager; the registry of running downloads is guarded by
// mutex_.

#include <QNetworkAccessManager>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bus/event_channel.h"
#include "lib/result.h"
#include "whisper/commands/catalogue.h"

namespace ostrel::whisper {

struct DownloadLimits {
  int connect_ms = 30000;     // until the answer's headers
  int inactivity_ms = 60000;  // without a byte
  int progress_min_gap_ms = 100;
};

class Downloads {
 public:
  using Done = std::function<void(Result<std::string>)>;

  explicit Downloads(bus::EventChannel& events, DownloadLimits limits = {});
  ~Downloads();  // aborts every transfer (removing its part file) and waits for the thread
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Downloads `model` into `models_dir`; `done` gets the command's answer, on the download
  // thread. A model already downloading is refused at once.
  void start(const CatalogueModel& model, const std::string& models_dir, Done done);
  // Cancels every running download at once, stalled ones too.
  void cancel_all();
  [[nodiscard]] bool is_downloading(const std::string& model_id) const;

  struct Job;

 private:
  void run(const std::shared_ptr<Job>& job);
  void finish(const std::shared_ptr<Job>& job);
  // Emits on a new percentage, at most once per progress_min_gap_ms, the latest state last.
  void progress(const std::shared_ptr<Job>& job, bool final = false);
  void end(const std::shared_ptr<Job>& job, Result<std::string> result, const char* event);

  bus::EventChannel& events_;
  DownloadLimits limits_;
  QThread thread_;
  QObject* context_;                          // lives on thread_, deleted there
  QNetworkAccessManager* network_ = nullptr;  // child of context_, download thread only
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Job>> running_;  // guarded by mutex_
};

}  // namespace ostrel::whisper
