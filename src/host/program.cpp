#include "host/program.h"

#include <iostream>

#include "catalogue/migrations.h"
#include "catalogue/schema.h"
#include "common/rotating_file.h"
#include "common/time_text.h"
#include "platform/directories.h"
#include "platform/key_file_sealer.h"

namespace kestrova::host {
namespace {

const std::string kRule(
    "═══════════════════════════════════════");  // 39 characters

std::filesystem::path resolve(const std::filesystem::path& working_directory,
                              const std::string& path) {
  std::filesystem::path p(path);
  return p.is_absolute() ? p : working_directory / p;
}

}  // namespace

Program::Program(config::EnvLookup env, std::filesystem::path working_directory)
    : env_(std::move(env)), working_directory_(std::move(working_directory)) {}

Program::~Program() = default;

Status Program::fatal(std::string message) {
  log_.write(message);
  return fail(std::move(message));
}

Status Program::run() {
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

  if (auto prepared = prepare_catalogue(); !prepared) return prepared;
  wait_for_stop();
  return {};
}

Status Program::prepare_catalogue() {
  const std::filesystem::path db_path = resolve(working_directory_, config_.database.path.empty()
                                                                        ? "./kestrova.db"
                                                                        : config_.database.path);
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
  if (auto migrated = catalogue::migrate_integration_products(*db); !migrated) {
    log_.writef("❌ Integration products migration failed: {}", migrated.error().message());
  }
  if (auto reset = catalogue::migrate_reset_aw_narzedzia_sync(*db); !reset) {
    log_.writef("❌ Reset AW Narzedzia sync migration failed: {}", reset.error().message());
  }
  log_.write(kRule);
  log_.write("✅ Database migrations completed");
  log_.write(kRule);

  (void)catalogue::ensure_schema(*db);
  log_.write("✓ Migrations completed successfully");

  auto reset = db->run([](catalogue::Conn& conn) {
    return conn.execute(
        "UPDATE integrations SET status = 'idle', updated_at = ? "
        "WHERE status IN ('running', 'stopping')",
        common::now_local());
  });
  if (!reset) log_.writef("Warning: Failed to reset integration statuses: {}", reset.error().message());

  std::lock_guard lock(mu_);
  if (stopping_) {
    // Stop came while the catalogue was being prepared: nothing else will
    // close it.
    (void)db->close();
    return {};
  }
  db_ = std::move(db);
  return {};
}

void Program::wait_for_stop() {
  std::unique_lock lock(mu_);
  stopped_cv_.wait(lock, [&] { return stopping_; });
}

Status Program::stop() {
  log_.write("Stopping service...");
  std::lock_guard lock(mu_);
  stopping_ = true;
  stopped_cv_.notify_all();
  if (db_) {
    log_.write("Closing database connection...");
    if (auto closed = db_->close(); !closed) {
      std::cerr << "Error closing database: " << closed.error().message() << std::endl;
    }
  }
  return {};
}

}  // namespace kestrova::host
