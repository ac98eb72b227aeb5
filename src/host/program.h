#pragma once
// The running program: the start sequence that prepares configuration, the
// process log and the catalogue, and the stop sequence that tears down what
// the start created.
//
// Thread safety: run() executes on one background thread while stop() is
// called from another; the parts created so far are guarded by mu_.

#include <filesystem>
#include <memory>
#include <mutex>

#include "alerts/alert_dispatcher.h"
#include "api/background_tasks.h"
#include "api/http_server.h"
#include "api/router.h"
#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "common/sealer.h"
#include "config/config.h"
#include "engine/executor.h"
#include "engine/integration_log.h"
#include "engine/scheduler.h"
#include "engine/stop_signal.h"
#include "host/adapters.h"

namespace kestrova::host {

class Program {
 public:
  Program(config::EnvLookup env, std::filesystem::path working_directory);
  ~Program();

  // The start sequence, then serves until stop(). A returned error is fatal:
  // its message has been written (to the process log, or to standard error
  // when the log is not set up yet) and the process should exit with 1.
  Status run();

  // The stop sequence. Parts that run() has not created yet are skipped.
  Status stop();

  // The process log, for the shell around the program (writable from any
  // thread; before run() has opened the log file it reaches standard output
  // only).
  common::ProcessLog& log() { return log_; }

  // True once the start sequence has created the HTTP server.
  bool has_server();

 private:
  Status start_and_serve();
  Status prepare_catalogue();
  // Builds the engine and the server around the catalogue and serves until
  // the stop sequence shuts the server down.
  Status assemble_and_serve();
  // Ends the start sequence with a fatal message.
  Status fatal(std::string message);
  // Closes the catalogue, saying so in the process log.
  void close_catalogue(catalogue::Db& db);

  config::EnvLookup env_;
  std::filesystem::path working_directory_;
  config::Config config_;
  common::ProcessLog log_;
  std::unique_ptr<common::Sealer> sealer_;

  // Created by the start sequence, in this order; the stop sequence reads
  // them under mu_. Members the stop sequence does not touch are set before
  // the pointers it reads are published.
  AdapterRegistries adapters_;
  engine::StopSignal stop_signal_;
  std::unique_ptr<engine::IntegrationLog> integration_log_;
  std::unique_ptr<engine::Executor> executor_;
  api::BackgroundTasks api_tasks_;
  std::shared_ptr<api::Router> router_;

  std::mutex mu_;
  bool stopping_ = false;              // guarded by mu_
  std::unique_ptr<catalogue::Db> db_;  // guarded by mu_
  // Told of every ended run by the executor. Its worker reads the catalogue,
  // so it stops before the catalogue closes.
  std::unique_ptr<alerts::AlertDispatcher> alerts_;  // guarded by mu_
  std::unique_ptr<engine::Scheduler> scheduler_;     // guarded by mu_
  std::unique_ptr<api::HttpServer> server_;          // guarded by mu_
};

}  // namespace kestrova::host
