#pragma once
// The API routes for products, integrations and their runs, the integration
// log, the dashboard figures and the version document, and what they need
// from the rest of the program.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "api/background_tasks.h"
#include "api/router.h"
#include "catalogue/db.h"
#include "common/error.h"
#include "common/process_log.h"
#include "engine/executor.h"
#include "engine/run_claim.h"
#include "engine/stop_signal.h"

namespace kestrova::api::handlers {

// How the version pass-through waits on the update server. A stalling server
// holds one worker per call for as long as it stalls, so calls beyond
// max_concurrent are answered at once as a failed fetch; keep it below the
// server's handler threads, which then always have room for other requests.
struct VersionFetchLimits {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds timeout{15000};  // the whole exchange
  std::size_t max_concurrent = 4;
};

// Everything is borrowed and must outlive the router; the functions must be
// callable from any thread.
struct RunRouteDeps {
  catalogue::Db& db;
  // Where runs and forced fetches go; they outlive their requests.
  BackgroundTasks& tasks;
  engine::StopSignal& stop_signal;
  // Where a run's claim writes what it cannot do (it ends on a background
  // task).
  common::ProcessLog& log;
  // Executor::execute: runs the claimed integration to its end on the
  // calling thread (a background task) and ends the claim.
  std::function<Status(engine::RunClaim run, engine::RunOptions options)> execute;
  // Executor::preview: what a run would send, on the request's thread, under
  // a preview claim that it ends.
  std::function<Result<engine::SyncPreview>(engine::RunClaim run)> preview;
  // Executor::forced_fetch, on a background task.
  std::function<Status(std::int32_t wholesaler_id)> forced_fetch;
  // Scheduler::refresh_integration: re-reads the row and replaces its cron
  // entry; fails when the row cannot be read or the expression is refused.
  std::function<Status(std::int32_t integration_id)> refresh_schedule;
  // Scheduler::remove_schedule.
  std::function<void(std::int32_t integration_id)> remove_schedule;
  // Scheduler::next_run: when the integration's job fires next, if it has one.
  std::function<std::optional<std::chrono::system_clock::time_point>(std::int32_t integration_id)>
      next_run;
  // Base of the update server ("https://updates.example.com"); the version
  // document is <base>/kestrova/version.json.
  std::string update_server_url;
  // Extra PEM bundle trusted for the update server; empty for none.
  std::filesystem::path tls_ca_file;
  VersionFetchLimits version_fetch{};
};

// Registers, on the router mounted at /api:
//   GET    /products, POST /wholesalers/{id}/products,
//   DELETE /wholesalers/{id}/products/clear,
//   GET    /integrations, POST /integrations/create, GET /integrations/{id},
//   POST   /integrations/{id}/update, DELETE /integrations/{id}/delete,
//   POST   /integrations/{id}/execute, POST /integrations/{id}/stop,
//   POST   /integrations/{id}/preview,
//   GET    /integrations/{id}/schedule,
//   GET    /integrations/{id}/products, DELETE /integrations/{id}/products/clear,
//   GET    /logs, GET /stats, GET /version.
void register_run_routes(Router& api, const RunRouteDeps& deps);

}  // namespace kestrova::api::handlers
