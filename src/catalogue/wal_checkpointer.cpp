#include "catalogue/wal_checkpointer.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace kestrova::catalogue {
namespace {

// About 64 MB of 4 kB pages, the size the log is cut back to. At SQLite's
// own 4 MB a fetch that commits page after page had the log copied, and
// flushed twice, every few commits; each copy also makes the next commit
// start the log over and flush its header.
constexpr int kFramesBeforeCopy = 16384;

int on_commit(void* checkpointer, sqlite3*, const char*, int frames) {
  static_cast<WalCheckpointer*>(checkpointer)->committed(frames);
  return SQLITE_OK;
}

}  // namespace

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(const std::string& path,
                                                                common::ProcessLog& log) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error error(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_close_v2(raw);
    return fail_wrap("failed to open the checkpoint connection", std::move(error));
  }
  // The copy flushes the log before it and the file after it.
  sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(raw, log));
}

WalCheckpointer::WalCheckpointer(sqlite3* connection, common::ProcessLog& log)
    : connection_(connection), log_(log), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close_v2(connection_);
}

void WalCheckpointer::watch(sqlite3* db) { sqlite3_wal_hook(db, &on_commit, this); }

void WalCheckpointer::committed(int frames) {
  if (frames < kFramesBeforeCopy) return;
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  wake_.notify_one();
}

void WalCheckpointer::run() {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
    }
    // PASSIVE copies what no reader still needs and never waits for the
    // catalogue's connection; what it leaves is copied next time.
    const int rc =
        sqlite3_wal_checkpoint_v2(connection_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      log_.writef("Catalogue: ⚠ Copying the write-ahead log into the catalogue failed: {}",
                  sqlite3_errmsg(connection_));
    }
  }
}

}  // namespace kestrova::catalogue
