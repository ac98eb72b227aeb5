#pragma once
// Sends the alerts for ended runs. The executor tells it of every ended run
// (run_ended, the executor's RunEndedHook); that only queues the run, and a
// worker thread of its own decides whether the run is worth an alert
// (alert_rule.h), reads the settings and sends on every enabled channel,
// trying each up to kAttempts times with a growing pause. A channel that
// still fails is written to the process log, never with its secret. Nothing
// here can block or fail a run.
//
// Thread safety: run_ended() may be called from any thread at once; stop()
// from any thread. The queue and the stop flag are guarded by mu_; the worker
// thread alone reads the catalogue and sends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "alerts/alert_channels.h"
#include "alerts/alert_message.h"
#include "catalogue/db.h"
#include "catalogue/run_records.h"
#include "common/process_log.h"

namespace kestrova::alerts {

// Tries per channel and alert.
inline constexpr int kAttempts = 3;

struct DispatcherOptions {
  std::string console_url{};
  SenderOptions senders{};
  // The pause after the first failed try; it doubles after each next one.
  std::chrono::milliseconds first_pause{std::chrono::seconds(10)};
  // Runs waiting beyond this many are dropped (with a log line) rather than
  // let a dead mail server pile them up.
  std::size_t max_queued = 1000;
};

class AlertDispatcher {
 public:
  // `db` and `log` are borrowed; stop() must be called (or the dispatcher
  // destroyed) before the catalogue closes.
  AlertDispatcher(catalogue::Db& db, common::ProcessLog& log, DispatcherOptions options);
  ~AlertDispatcher();
  AlertDispatcher(const AlertDispatcher&) = delete;
  AlertDispatcher& operator=(const AlertDispatcher&) = delete;

  // Queues the ended run and returns at once.
  void run_ended(const catalogue::Run& run);

  // Ends the worker: a send in flight is abandoned, queued runs are dropped
  // with a log line. Later runs are dropped too. Safe to call more than once.
  void stop();

 private:
  void work();
  void deliver(const catalogue::Run& run);
  // The alert for the run, or nullopt when it needs none or cannot be told.
  std::optional<Alert> alert_for(const catalogue::Run& run, AlertSettings& settings);
  void send_with_retries(Channel channel, const AlertSettings& settings, const Alert& alert);
  // Waits for `pause` unless stop() comes first; false when it did.
  bool pause(std::chrono::milliseconds pause);
  bool stopping();

  catalogue::Db& db_;
  common::ProcessLog& log_;
  DispatcherOptions options_;
  AlertChannels channels_;

  std::mutex mu_;
  std::condition_variable changed_;   // a run was queued or stop() was called
  std::deque<catalogue::Run> queue_;  // guarded by mu_
  bool stopping_ = false;             // guarded by mu_
  std::once_flag joined_;             // the first stop() joins, any other waits for it
  std::thread worker_;                // started last
};

}  // namespace kestrova::alerts
