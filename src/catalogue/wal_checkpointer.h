#pragma once
// Copies the catalogue's write-ahead log into the catalogue file on a thread
// and a connection of its own, so that no commit waits for it. Left to the
// committing connection, the copy (and the two flushes to the disk it ends
// with) would run inside whichever commit found the log long enough: for a
// staged feed of a hundred thousand products, about a second added to that
// one commit.
//
// The copy takes nothing from what a commit survives: a commit is in the log
// first (on the disk already when it asked for that), and the log is only
// reused once the copy is on the disk.
//
// Thread safety: committed() may be called from any thread; the rest of the
// work happens on the checkpointer's own thread.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/process_log.h"

struct sqlite3;

namespace kestrova::catalogue {

class WalCheckpointer {
 public:
  // Opens a second connection to the catalogue at `path` (already in WAL
  // mode) and starts the thread. The log must outlive the checkpointer.
  static Result<std::unique_ptr<WalCheckpointer>> start(const std::string& path,
                                                        common::ProcessLog& log);
  // Stops the thread and closes its connection; a copy under way finishes
  // first.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Installs the hook on `db` (the catalogue's own connection) that tells
  // the checkpointer about every commit, in place of SQLite's copy inside
  // the commit.
  void watch(sqlite3* db);

  // A commit left `frames` pages in the log: past the threshold, a copy
  // is started (or runs again once the current one ends).
  void committed(int frames);

 private:
  WalCheckpointer(sqlite3* connection, common::ProcessLog& log);
  void run();

  sqlite3* connection_;  // used by the thread only, until the destructor
  common::ProcessLog& log_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool pending_ = false;   // guarded by mu_: a copy is wanted
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace kestrova::catalogue
