#pragma once
// A log file rotated by size. When a write would take the file past
// max_size_mb megabytes, the file is renamed to
// "<base>-<UTC 2026-07-01T09-09-26.000><ext>" beside it (gzip-compressed to
// "...<ext>.gz" when compress is set) and a new file is started. Backups
// beyond max_backups and those older than max_age_days are deleted; 0 means
// no limit for either.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/error.h"
#include "common/process_log.h"

namespace kestrova::common {

struct RotatingFileOptions {
  std::filesystem::path filename;
  int max_size_mb = 10;
  int max_backups = 3;
  int max_age_days = 28;
  bool compress = true;
};

class RotatingFile : public LogSink {
 public:
  // Opens (appending) or creates the file; the directory must exist.
  static Result<std::unique_ptr<RotatingFile>> open(RotatingFileOptions options);
  ~RotatingFile() override;

  void write_line(std::string_view line) override;

 private:
  explicit RotatingFile(RotatingFileOptions options);
  RotatingFileOptions options_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace kestrova::common
