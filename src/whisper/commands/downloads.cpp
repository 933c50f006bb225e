#include "whisper/commands/downloads.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "whisper/commands/model_file.h"

namespace ostrel::whisper {

struct Downloads::Job {
  CatalogueModel model;
  std::string dir;
  Done done;
  std::atomic<bool> cancelled{false};
  // Download thread only:
  QPointer<QNetworkReply> reply;
  QFile part;
  QCryptographicHash sha1{QCryptographicHash::Sha1};
  std::uint64_t downloaded = 0;
  std::int64_t content_length = -1;
  int last_percent = -1;
  QElapsedTimer since_progress;  // since the last progress event
  bool progress_pending = false;
  bool headers_seen = false;
  std::optional<std::string> failure;  // set before an abort that is not a cancel
  bool ended = false;

  [[nodiscard]] std::string final_path() const { return dir + "/" + model.filename; }
  [[nodiscard]] std::string part_path() const { return final_path() + ".part"; }
};

namespace {

// Diagnostic lines stay silent unless OSTREL_WHISPER_LOG is set.
void log_line(const std::string& line) {
  if (std::getenv("OSTREL_WHISPER_LOG") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
}

std::string quoted(const std::string& id) { return "'" + id + "'"; }

std::string reason_phrase(int status, const QNetworkReply& reply) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  }
}

// The host and the reason only: Qt's own texts carry the whole address.
std::string network_reason(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
      return "connection refused";
    case QNetworkReply::RemoteHostClosedError:
      return "the server closed the connection";
    case QNetworkReply::HostNotFoundError:
      return "host not found";
    case QNetworkReply::TimeoutError:
      return "timed out";
    case QNetworkReply::OperationCanceledError:
      return "timed out";
    case QNetworkReply::SslHandshakeFailedError:
      return "TLS handshake failed";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return "the network is unavailable";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return "proxy failure";
    case QNetworkReply::TooManyRedirectsError:
      return "too many redirects";
    case QNetworkReply::InsecureRedirectError:
      return "redirect to an insecure address refused";
    case QNetworkReply::ProtocolFailure:
      return "the answer was not valid HTTP";
    default:
      return "transfer failed (code " + std::to_string(static_cast<int>(error)) + ")";
  }
}

std::string host_of(const QNetworkReply& reply) {
  const QString host = reply.url().host();
  return host.isEmpty() ? std::string("the server") : host.toStdString();
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes / 1000000) + " MB"; }

}  // namespace

Downloads::Downloads(bus::EventChannel& events, DownloadLimits limits)
    : events_(events), limits_(limits), context_(new QObject) {
  thread_.setObjectName("whisper-downloads");
  context_->moveToThread(&thread_);
  thread_.start();
}

Downloads::~Downloads() {
  cancel_all();
  // Aborted replies finish synchronously inside abort(); then the manager goes on its thread.
  QMetaObject::invokeMethod(
      context_, [this] { delete context_; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

bool Downloads::is_downloading(const std::string& model_id) const {
  std::lock_guard lock(mutex_);
  return running_.count(model_id) != 0;
}

void Downloads::cancel_all() {
  std::vector<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : running_) {
      job->cancelled = true;
      jobs.push_back(job);
    }
  }
  if (jobs.empty()) return;
  QMetaObject::invokeMethod(context_, [jobs] {
    for (const auto& job : jobs) {
      if (job->reply) job->reply->abort();
    }
  });
}

void Downloads::start(const CatalogueModel& model, const std::string& models_dir, Done done) {
  auto job = std::make_shared<Job>();
  job->model = model;
  job->dir = models_dir;
  job->done = std::move(done);
  {
    std::lock_guard lock(mutex_);
    if (running_.count(model.id) != 0) {
      job->done(fail("Model " + quoted(model.id) + " is already downloading"));
      return;
    }
    const QStorageInfo storage(QString::fromStdString(models_dir));
    const auto free_bytes =
        static_cast<std::uint64_t>(std::max<qint64>(0, storage.bytesAvailable()));
    if (storage.isValid() && free_bytes < model.size_bytes) {
      job->done(fail("Not enough free disk space for model " + quoted(model.id) + ": " +
                     megabytes(model.size_bytes) + " needed, " + megabytes(free_bytes) + " free"));
      return;
    }
    running_[model.id] = job;
  }
  log_line("Downloading model " + quoted(model.id) + " to " + job->final_path());
  events_.emit("whisper-download-started", Json(model.id));
  QMetaObject::invokeMethod(context_, [this, job] { run(job); });
}

void Downloads::end(const std::shared_ptr<Job>& job, Result<std::string> result,
                    const char* event) {
  if (job->ended) return;
  job->ended = true;
  if (job->part.isOpen()) job->part.close();
  if (!result.ok() || event != std::string("whisper-download-completed")) {
    QFile::remove(QString::fromStdString(job->part_path()));
  }
  {
    std::lock_guard lock(mutex_);
    running_.erase(job->model.id);
  }
  events_.emit(event, Json(job->model.id));
  if (job->reply) job->reply->deleteLater();
  job->done(std::move(result));
}

void Downloads::run(const std::shared_ptr<Job>& job) {
  const std::string& id = job->model.id;
  if (job->cancelled) {
    end(job, fail("Download cancelled for " + quoted(id)), "whisper-download-cancelled");
    return;
  }
  job->part.setFileName(QString::fromStdString(job->part_path()));
  if (!job->part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    end(job, fail("Failed to create model file: " + job->part.errorString().toStdString()),
        "whisper-download-failed");
    return;
  }
  if (network_ == nullptr) network_ = new QNetworkAccessManager(context_);

  QNetworkRequest request(QUrl(QString::fromStdString(job->model.download_url)));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(10);
  // No byte for this long ends the transfer; a slow but moving one may take as long as it needs.
  request.setTransferTimeout(limits_.inactivity_ms);
  QNetworkReply* reply = network_->get(request);
  job->reply = reply;

  auto* connect_timer = new QTimer(reply);
  connect_timer->setSingleShot(true);
  QObject::connect(connect_timer, &QTimer::timeout, reply, [job, reply] {
    if (job->headers_seen) return;
    job->failure = "Download error: " + host_of(*reply) + ": connection timed out";
    reply->abort();
  });
  connect_timer->start(limits_.connect_ms);

  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [job, reply] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    const int code = status.toInt();
    if (code >= 300 && code < 400) return;  // followed; a final one fails in finish()
    job->headers_seen = true;
    if (code < 200 || code > 299) {
      job->failure = "Download failed with status: " + std::to_string(code) + " " +
                     reason_phrase(code, *reply);
      reply->abort();
      return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    job->content_length = length.isValid() ? length.toLongLong() : -1;
    if (job->content_length > 0) {
      const QStorageInfo storage(QString::fromStdString(job->dir));
      if (storage.isValid() && storage.bytesAvailable() < job->content_length) {
        job->failure = "Not enough free disk space for model '" + job->model.id +
                       "': " + megabytes(job->content_length) + " needed, " +
                       megabytes(storage.bytesAvailable()) + " free";
        reply->abort();
      }
    }
  });

  QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, job, reply] {
    if (job->failure || job->ended) return;
    if (!job->headers_seen) {
      reply->readAll();  // a redirect's own body
      return;
    }
    if (job->cancelled) {
      reply->abort();
      return;
    }
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    if (job->part.write(chunk) != chunk.size()) {
      job->failure = "Failed to write model file: " + job->part.errorString().toStdString();
      reply->abort();
      return;
    }
    job->sha1.addData(chunk);
    job->downloaded += static_cast<std::uint64_t>(chunk.size());
    progress(job);
  });

  QObject::connect(reply, &QNetworkReply::finished, reply, [this, job] { finish(job); });
}

void Downloads::progress(const std::shared_ptr<Job>& job, bool final) {
  std::uint64_t total =
      job->content_length > 0 ? std::uint64_t(job->content_length) : job->model.size_bytes;
  if (final) total = job->downloaded;
  total = std::max<std::uint64_t>({total, job->downloaded, 1});
  const int percent = static_cast<int>(
      std::min<double>(100.0, static_cast<double>(job->downloaded) * 100.0 / total));
  if (percent == job->last_percent) return;
  const qint64 gap_ms = job->since_progress.isValid() ? job->since_progress.elapsed() : -1;
  if (!final && gap_ms >= 0 && gap_ms < limits_.progress_min_gap_ms) {
    // Too soon: send the latest state when the gap is over, unless more bytes do it first.
    if (!job->progress_pending && job->reply) {
      job->progress_pending = true;
      QTimer::singleShot(limits_.progress_min_gap_ms - gap_ms, job->reply, [this, job] {
        job->progress_pending = false;
        if (!job->ended && !job->cancelled && !job->failure) progress(job);
      });
    }
    return;
  }
  job->last_percent = percent;
  job->since_progress.start();
  Json event = Json::object();
  event["downloaded"] = job->downloaded;
  event["model_id"] = job->model.id;
  event["progress"] = percent;
  event["total"] = total;
  events_.emit("whisper-download-progress", std::move(event));
}

void Downloads::finish(const std::shared_ptr<Job>& job) {
  if (job->ended) return;
  QNetworkReply& reply = *job->reply;
  const std::string& id = job->model.id;
  if (job->cancelled) {
    log_line("Whisper model " + quoted(id) + " download cancelled");
    end(job, fail("Download cancelled for " + quoted(id)), "whisper-download-cancelled");
    return;
  }
  if (job->failure) {
    end(job, fail(*job->failure), "whisper-download-failed");
    return;
  }
  const bool cut_short =
      job->content_length >= 0 &&
      job->downloaded + std::uint64_t(reply.bytesAvailable()) < std::uint64_t(job->content_length);
  if (reply.error() == QNetworkReply::RemoteHostClosedError && cut_short) {
    end(job,
        fail("Download error: " + host_of(reply) + ": the server sent " +
             std::to_string(job->downloaded + std::uint64_t(reply.bytesAvailable())) + " of " +
             std::to_string(job->content_length) + " bytes"),
        "whisper-download-failed");
    return;
  }
  if (reply.error() == QNetworkReply::NoError && !job->headers_seen) {
    const int code = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    end(job,
        fail("Download failed with status: " + std::to_string(code) + " " +
             reason_phrase(code, reply)),
        "whisper-download-failed");
    return;
  }
  if (reply.error() != QNetworkReply::NoError) {
    end(job, fail("Download error: " + host_of(reply) + ": " + network_reason(reply.error())),
        "whisper-download-failed");
    return;
  }
  // The last bytes may arrive with finished().
  if (const QByteArray rest = reply.readAll(); !rest.isEmpty()) {
    if (job->part.write(rest) != rest.size()) {
      end(job, fail("Failed to write model file: " + job->part.errorString().toStdString()),
          "whisper-download-failed");
      return;
    }
    job->sha1.addData(rest);
    job->downloaded += static_cast<std::uint64_t>(rest.size());
  }
  if (job->downloaded == 0) {
    end(job,
        fail("Download failed for " + quoted(id) +
             ": no data received. Please check your connection and try again."),
        "whisper-download-failed");
    return;
  }
  if (job->content_length >= 0 && job->downloaded != std::uint64_t(job->content_length)) {
    end(job,
        fail("Download error: " + host_of(reply) + ": the server sent " +
             std::to_string(job->downloaded) + " of " + std::to_string(job->content_length) +
             " bytes"),
        "whisper-download-failed");
    return;
  }
  if (!job->part.flush() || ::fdatasync(job->part.handle()) != 0) {
    end(job, fail("Failed to write model file: " + job->part.errorString().toStdString()),
        "whisper-download-failed");
    return;
  }
  job->part.close();
  const std::string digest = job->sha1.result().toHex().toStdString();
  if (!job->model.sha1.empty() && digest != job->model.sha1) {
    end(job,
        fail("Download failed for " + quoted(id) + ": the file's SHA-1 " + digest +
             " is not the published " + job->model.sha1),
        "whisper-download-failed");
    return;
  }
  if (Status s = check_model_file(job->part_path()); !s) {
    end(job, fail("Download failed for " + quoted(id) + ": not a usable model: " + s.error()),
        "whisper-download-failed");
    return;
  }
  std::error_code ec;
  std::filesystem::rename(job->part_path(), job->final_path(), ec);
  if (ec) {
    end(job, fail("Failed to save model file: " + ec.message()), "whisper-download-failed");
    return;
  }
  progress(job, /*final=*/true);
  log_line("Model " + quoted(id) + " downloaded successfully (" + std::to_string(job->downloaded) +
           " bytes)");
  end(job, std::string("Model " + quoted(id) + " downloaded successfully"),
      "whisper-download-completed");
}

}  // namespace ostrel::whisper
