/*
 * Passes ended runs through a queue from the threads that report them to one worker, which turns
 * them into sends. For each run the worker reads what it needs in one db_.run() call, then goes
 * through the enabled channels one after another. changed_ wakes it both from an empty queue and
 * from a pause between tries, so setting stopping_ under mu_ is enough to end either wait. stop()
 * relies on that before it joins the worker.
 */
#include "alerts/alert_dispatcher.h"

#include <exception>

#include "alerts/alert_rule.h"
#include "alerts/alert_settings.h"

namespace kestrova::alerts {

AlertDispatcher::AlertDispatcher(catalogue::Db& db, common::ProcessLog& log,
                                 DispatcherOptions options)
    : db_(db), log_(log), options_(std::move(options)), channels_(options_.senders) {
  // Started in the body, when all members the worker touches have been built.
  worker_ = std::thread([this] { work(); });
}

AlertDispatcher::~AlertDispatcher() { stop(); }

void AlertDispatcher::run_ended(const catalogue::Run& run) {
  bool stopped = false;
  {
    std::lock_guard lock(mu_);
    stopped = stopping_;
    if (!stopped && queue_.size() < options_.max_queued) {
      queue_.push_back(run);
      changed_.notify_all();
      return;
    }
  }
  // Written after the lock is released, so a slow log holds up neither the worker nor other
  // callers. The copy in stopped tells which of the two reasons applied.
  log_.writef("⚠️ Alerts: no alert is sent for run {} of integration {}: {}", run.id,
              run.integration_id,
              stopped ? "alerts have stopped" : "too many alerts are waiting to be sent");
}

void AlertDispatcher::stop() {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped = queue_.size();
    queue_.clear();
    changed_.notify_all();
  }
  // Joined with mu_ released: the worker needs that lock to see stopping_ and return, so joining
  // under it would hang.
  std::call_once(joined_, [&] { worker_.join(); });
  if (dropped > 0)
    log_.writef("⚠️ Alerts: {} ended runs left without their alerts at shutdown", dropped);
}

bool AlertDispatcher::stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool AlertDispatcher::pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mu_);
  // The predicate makes the wait go on when run_ended() notifies changed_, so a newly queued run
  // does not cut a pause short.
  return !changed_.wait_for(lock, pause, [&] { return stopping_; });
}

void AlertDispatcher::work() {
  while (true) {
    catalogue::Run run;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Checked before the queue is touched, so a stop wins over runs still waiting.
      if (stopping_) return;
      run = std::move(queue_.front());
      queue_.pop_front();
    }
    // The worker must outlive any one alert's failure.
    try {
      deliver(run);
    } catch (const std::exception& e) {
      log_.writef("❌ Alerts: the alert for run {} failed unexpectedly: {}", run.id, e.what());
    } catch (...) {
      log_.writef("❌ Alerts: the alert for run {} failed unexpectedly", run.id);
    }
  }
}

std::optional<Alert> AlertDispatcher::alert_for(const catalogue::Run& run,
                                                AlertSettings& settings) {
  auto read = db_.run([&](catalogue::Conn& conn) -> Result<std::optional<Alert>> {
    auto previous = previous_outcome(conn, run);
    if (!previous) return fail(previous.error());
    const auto event = alert_event(run, *previous);
    if (!event) return std::nullopt;
    auto stored = read_alert_settings(conn);
    if (!stored) return fail(stored.error());
    settings = std::move(*stored);
    if (enabled_channels(settings).empty()) return std::nullopt;
    auto name = conn.query_value<std::string>("SELECT name FROM integrations WHERE id = ?",
                                              run.integration_id);
    // A missing integration row does not hold the alert back; it goes out with an empty name. Any
    // other read error does.
    if (!name && !name.error().is(ErrorKind::kNotFound)) return fail(name.error());
    return Alert{.event = *event,
                 .run = run,
                 .integration_name = name.value_or(""),
                 .console_url = options_.console_url};
  });
  if (!read) {
    log_.writef("❌ Alerts: no alert for run {} of integration {}: {}", run.id, run.integration_id,
                read.error().message());
    return std::nullopt;
  }
  return std::move(*read);
}

void AlertDispatcher::deliver(const catalogue::Run& run) {
  AlertSettings settings;
  const auto alert = alert_for(run, settings);
  if (!alert) return;
  // The channels share this thread, so the pauses of a failing webhook also delay the e-mail.
  for (Channel channel : enabled_channels(settings)) send_with_retries(channel, settings, *alert);
}

void AlertDispatcher::send_with_retries(Channel channel, const AlertSettings& settings,
                                        const Alert& alert) {
  const StopTest stopped = [this] { return stopping(); };
  std::chrono::milliseconds wait = options_.first_pause;
  for (int attempt = 1;; ++attempt) {
    auto sent = channels_.send(channel, settings, alert, stopped);
    if (sent) return;
    const bool cancelled = sent.error().is(ErrorKind::kCancelled);
    // With three tries and a first pause of 10 s, the pauses are 10 s and 20 s, and the third
    // failure ends here with no pause after it. A cancelled send is left to the branch below even
    // on the last try, as it was cut off and not refused.
    if (!cancelled && attempt == kAttempts) {
      log_.writef(
          "❌ Alerts: the {} alert for run {} of integration \"{}\" could not be sent "
          "({} tries): {}",
          channel_text(channel), alert.run.id, alert.integration_name, kAttempts,
          sent.error().message());
      return;
    }
    if (cancelled || !pause(wait)) {
      log_.writef("⚠️ Alerts: the {} alert for run {} was abandoned at shutdown: {}",
                  channel_text(channel), alert.run.id, sent.error().message());
      return;
    }
    wait *= 2;
  }
}

}  // namespace kestrova::alerts
