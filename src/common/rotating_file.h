#pragma once
// A log file rotated by size. When a write would take the file past
// max_size_mb megabytes, the file is renamed to
// "<base>-<UTC 2026-07-01T09-09-26.000><ext>" beside it (gzip-compressed to
// "...<ext>.gz" when compress is set) and a new file is started. Backups
// beyond max_backups and those older than max_age_days (both judged by the
// time in the name) are deleted; 0 means no limit for either. A line longer
// than the limit is still written whole, into a file of its own.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/error.h"
#include "common/process_log.h"
#include "common/time_text.h"

namespace kestrova::common {

struct RotatingFileOptions {
  std::filesystem::path filename;
  int max_size_mb = 10;  // 0 or less: the default of 10
  int max_backups = 3;
  int max_age_days = 28;
  bool compress = true;
  // Replaces max_size_mb when above 0, so tests can rotate after a few bytes.
  std::uintmax_t max_size_bytes = 0;
  // Time of rotation and of the age limit; empty means the system clock.
  std::function<SysNanos()> clock;
};

class RotatingFile : public LogSink {
 public:
  // Opens (appending) or creates the file; the directory must exist.
  static Result<std::unique_ptr<RotatingFile>> open(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // A failed rotation is reported on standard error and the line still goes
  // to the current file, so no line is lost to a full or locked directory.
  void write_line(std::string_view line) override;

  // Waits until the backups of earlier rotations are compressed and pruned;
  // that work runs on a thread of its own so that logging never waits for a
  // gzip of a whole backup.
  void wait_for_backups();

 private:
  explicit RotatingFile(RotatingFileOptions options);
  Status reopen();
  void rotate();
  void tidy_backups(SysNanos now);
  SysNanos now() const;
  std::uintmax_t max_bytes() const;

  RotatingFileOptions options_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
  // Compresses and prunes after the latest rotation. Joined before the next
  // rotation renames anything, so two never touch the backups at once.
  std::thread tidier_;
};

}  // namespace kestrova::common
