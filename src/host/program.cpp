#include "host/program.h"

#include <iostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/routes.h"
#include "catalogue/migrations.h"
#include "catalogue/schema.h"
#include "common/rotating_file.h"
#include "engine/run_claim.h"
#include "platform/directories.h"
#include "platform/key_file_sealer.h"

namespace kestrova::host {
namespace {

const std::string kRule("═══════════════════════════════════════");  // 39 characters
constexpr int kLargestPort = 65535;

std::filesystem::path resolve(const std::filesystem::path& working_directory,
                              const std::string& path) {
  std::filesystem::path p(path);
  return p.is_absolute() ? p : working_directory / p;
}

}  // namespace

Program::Program(config::EnvLookup env, std::filesystem::path working_directory)
    : env_(std::move(env)),
      working_directory_(std::move(working_directory)),
      api_tasks_(
          [this](std::string_view what) { log_.writef("Background task failed: {}", what); }) {}

Program::~Program() {
  // A start that failed after creating the dispatcher never ran the stop
  // sequence; its worker must not outlive the catalogue it reads.
  if (alerts_) alerts_->stop();
}

Status Program::fatal(std::string message) {
  log_.write(message);
  return fail(std::move(message));
}

Status Program::run() {
  // The start sequence runs on a thread of its own; an exception out of a
  // library must end it as a failed start, not end the process unlogged.
  try {
    return start_and_serve();
  } catch (const std::exception& e) {
    return fatal(std::string("Unexpected failure: ") + e.what());
  }
}

Status Program::start_and_serve() {
  config_ = config::load_config(env_, working_directory_);

  const std::filesystem::path log_file = resolve(working_directory_, config_.file_logger.filename);
  if (auto made = platform::make_directories(log_file.parent_path()); !made) {
    std::string message = "Failed to create log directory: " + made.error().message();
    std::cerr << message << std::endl;
    return fail(std::move(message));
  }
  common::RotatingFileOptions log_options;
  log_options.filename = log_file;
  log_options.max_size_mb = config_.file_logger.max_size;
  log_options.max_backups = config_.file_logger.max_backups;
  log_options.max_age_days = config_.file_logger.max_age;
  log_options.compress = config_.file_logger.compress;
  auto file = common::RotatingFile::open(std::move(log_options));
  if (file) {
    log_.add_sink(std::move(*file));
  } else {
    // The process still logs to standard output; losing the file is no
    // reason to keep the shop's synchronisation from running.
    std::cerr << "Failed to open log file: " << file.error().message() << std::endl;
  }

  for (const std::string& warning : config_.warnings) log_.write(warning);

  if (auto prepared = prepare_catalogue(); !prepared) return prepared;
  return assemble_and_serve();
}

Status Program::prepare_catalogue() {
  const std::filesystem::path db_path = resolve(
      working_directory_, config_.database.path.empty() ? "./kestrova.db" : config_.database.path);
  if (auto made = platform::make_directories(db_path.parent_path()); !made) {
    return fatal("Failed to create database directory: " + made.error().message());
  }

  auto sealer = platform::KeyFileSealer::open(resolve(working_directory_, config_.secret_key_file));
  if (!sealer) return fatal("Failed to open credential key: " + sealer.error().message());
  sealer_ = std::move(*sealer);

  auto opened = catalogue::Db::open(config_.database.path, log_, sealer_.get());
  if (!opened) return fatal("Failed to connect to database: " + opened.error().message());
  std::unique_ptr<catalogue::Db> db = std::move(*opened);

  log_.write(kRule);
  log_.write("🔄 Starting database migrations...");
  log_.write(kRule);
  // Each step goes on after a failure, but the closing line must not call
  // the whole a success.
  std::vector<std::string_view> failed_steps;
  if (auto migrated = catalogue::migrate_integration_products(*db); !migrated) {
    log_.writef("❌ Integration products migration failed: {}", migrated.error().message());
    failed_steps.push_back("integration products migration");
  }
  if (auto reset = catalogue::migrate_reset_aw_narzedzia_sync(*db); !reset) {
    log_.writef("❌ Reset AW Narzedzia sync migration failed: {}", reset.error().message());
    failed_steps.push_back("reset AW Narzedzia sync migration");
  }
  log_.write(kRule);
  log_.write("✅ Database migrations completed");
  log_.write(kRule);

  if (auto schema = catalogue::ensure_schema(*db); !schema) {
    log_.writef("❌ Schema update failed: {}", schema.error().message());
    failed_steps.push_back("schema update");
  }
  if (failed_steps.empty()) {
    log_.write("✓ Migrations completed successfully");
  } else {
    log_.writef("⚠ Migrations completed with failures: {}", fmt::join(failed_steps, ", "));
  }

  if (auto reset = engine::RunClaim::release_interrupted(*db); !reset)
    log_.writef("Warning: Failed to reset integration statuses: {}", reset.error().message());

  std::lock_guard lock(mu_);
  if (stopping_) {
    // Stop came while the catalogue was being prepared: nothing else will
    // close it, and it is closed as the stop sequence closes an open one.
    close_catalogue(*db);
    return {};
  }
  db_ = std::move(db);
  return {};
}

Status Program::assemble_and_serve() {
  catalogue::Db* db = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || !db_) return {};
    db = db_.get();
  }

  adapters_ = initialize_adapters(config_, log_);
  integration_log_ = std::make_unique<engine::IntegrationLog>(*db);
  alerts::AlertDispatcher* alerts = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    alerts_ = std::make_unique<alerts::AlertDispatcher>(
        *db, log_,
        alerts::DispatcherOptions{.console_url = config_.console_url,
                                  .senders = {.ca_file = config_.tls_ca_file}});
    alerts = alerts_.get();
  }
  executor_ = std::make_unique<engine::Executor>(
      *db, *integration_log_, *adapters_.wholesalers, *adapters_.platforms, log_,
      [alerts](const catalogue::Run& run) { alerts->run_ended(run); });
  auto scheduler = std::make_unique<engine::Scheduler>(*db, *executor_, stop_signal_, log_);
  if (auto started = scheduler->start(); !started) {
    std::lock_guard lock(mu_);
    // A stop that closed the catalogue meanwhile is not a failed start.
    if (stopping_) return {};
    return fatal("Failed to start scheduler: " + started.error().message());
  }

  auto router = api::build_router({
      .db = *db,
      .executor = *executor_,
      .stop_signal = stop_signal_,
      .scheduler = *scheduler,
      .tasks = api_tasks_,
      .log = log_,
      .checks = *adapters_.checks,
      .update_server_url = config_.update_server_url,
      .tls_ca_file = config_.tls_ca_file,
      .console_url = config_.console_url,
      .access = {.cors_allowed_origins = config_.cors_allowed_origins,
                 .api_token = config_.api_token},
      .subiekt_gt_warehouses = subiekt_gt_warehouse_listing(log_),
  });
  if (!router) {
    scheduler->stop();
    return fatal("Failed to build router: " + router.error().message());
  }
  router_ = std::move(*router);
  api::HttpServerOptions options;
  options.host = config_.server.host;
  options.port = static_cast<std::uint16_t>(config_.server.port);
  options.read_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(config_.server.read_timeout);
  options.write_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(config_.server.write_timeout);
  options.idle_timeout = std::chrono::seconds(15);
  options.never_blocks = [](const api::Request& request) {
    return request.path == "/health" || request.path == "/api/health";
  };
  auto server = std::make_unique<api::HttpServer>(
      options, [router = router_](api::Request& request, api::Response& response) {
        router->serve(request, response);
      });
  api::HttpServer* serving = server.get();
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      scheduler->stop();
      return {};
    }
    scheduler_ = std::move(scheduler);
    server_ = std::move(server);
  }

  log_.writef("Starting server on {}:{}", config_.server.host, config_.server.port);
  // A port beyond 16 bits would otherwise wrap to another one (87650 to 22114).
  if (config_.server.port < 0 || config_.server.port > kLargestPort) {
    return fatal(fmt::format("Server error: listen tcp {}:{}: invalid port", config_.server.host,
                             config_.server.port));
  }
  if (auto listening = serving->listen(); !listening) {
    return fatal("Server error: " + listening.error().message());
  }
  if (config_.server.port == 0) {
    log_.writef("Server listening on {}:{}", config_.server.host, serving->port());
  }
  if (auto served = serving->serve(); !served) {
    return fatal("Server error: " + served.error().message());
  }
  return {};
}

bool Program::has_server() {
  std::lock_guard lock(mu_);
  return server_ != nullptr;
}

Status Program::stop() {
  log_.write("Stopping service...");
  engine::Scheduler* scheduler = nullptr;
  alerts::AlertDispatcher* alerts = nullptr;
  catalogue::Db* db = nullptr;
  api::HttpServer* server = nullptr;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    scheduler = scheduler_.get();
    alerts = alerts_.get();
    db = db_.get();
    server = server_.get();
  }
  if (scheduler) scheduler->stop();
  if (alerts) alerts->stop();
  if (db) close_catalogue(*db);
  if (server) return server->shutdown(std::chrono::seconds(5));
  return {};
}

void Program::close_catalogue(catalogue::Db& db) {
  log_.write("Closing database connection...");
  if (auto closed = db.close(); !closed) {
    std::cerr << "Error closing database: " << closed.error().message() << std::endl;
  }
}

}  // namespace kestrova::host
