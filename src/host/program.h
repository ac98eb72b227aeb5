#pragma once
// The running program: the start sequence that prepares configuration, the
// process log and the catalogue, and the stop sequence that tears down what
// the start created.
//
// Thread safety: run() executes on one background thread while stop() is
// called from another; the parts created so far are guarded by mu_.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "common/sealer.h"
#include "config/config.h"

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

 private:
  Status prepare_catalogue();
  void wait_for_stop();
  // Ends the start sequence with a fatal message.
  Status fatal(std::string message);

  config::EnvLookup env_;
  std::filesystem::path working_directory_;
  config::Config config_;
  common::ProcessLog log_;
  std::unique_ptr<common::Sealer> sealer_;

  std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;               // guarded by mu_
  std::unique_ptr<catalogue::Db> db_;   // guarded by mu_; set once the catalogue is ready
};

}  // namespace kestrova::host
