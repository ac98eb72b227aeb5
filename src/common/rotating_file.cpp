#include "common/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

namespace kestrova::common {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::uintmax_t kBytesPerMegabyte = 1024 * 1024;
constexpr int kDefaultMaxSizeMb = 10;
constexpr std::string_view kGzipExtension = ".gz";

struct Backup {
  fs::path path;
  SysNanos rotated_at;
  bool compressed;
};

fs::path directory_of(const fs::path& filename) {
  return filename.has_parent_path() ? filename.parent_path() : fs::path(".");
}

fs::path backup_path(const fs::path& filename, SysNanos rotated_at) {
  const std::string name = filename.stem().string() + "-" + format_backup_time(rotated_at) +
                           filename.extension().string();
  return directory_of(filename) / name;
}

fs::path gzip_path(const fs::path& path) {
  return fs::path(path.string() + std::string(kGzipExtension));
}

// The rotation time written in a backup's name, if `name` is a backup of
// `filename` at all; the round trip rejects anything we would not have written.
std::optional<SysNanos> backup_time(const fs::path& filename, std::string_view name) {
  const std::string prefix = filename.stem().string() + "-";
  const std::string extension = filename.extension().string();
  if (name.ends_with(kGzipExtension)) name.remove_suffix(kGzipExtension.size());
  if (!name.starts_with(prefix) || !name.ends_with(extension)) return std::nullopt;
  if (name.size() < prefix.size() + extension.size()) return std::nullopt;
  const std::string stamp(
      name.substr(prefix.size(), name.size() - prefix.size() - extension.size()));

  std::istringstream in(stamp);
  date::sys_time<milliseconds> parsed;
  in >> date::parse("%Y-%m-%dT%H-%M-%S", parsed);
  if (in.fail()) return std::nullopt;
  const SysNanos rotated_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(parsed);
  if (format_backup_time(rotated_at) != stamp) return std::nullopt;
  return rotated_at;
}

std::vector<Backup> list_backups(const fs::path& filename) {
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory_of(filename), ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (auto rotated_at = backup_time(filename, name)) {
      backups.push_back({entry.path(), *rotated_at, name.ends_with(kGzipExtension)});
    }
  }
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.rotated_at > b.rotated_at; });
  return backups;
}

std::string errno_text() { return std::strerror(errno); }

// Writes `source` gzip-compressed to `target`; a partial target is removed.
Status gzip_file(const fs::path& source, const fs::path& target) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"),
                                                     &std::fclose);
  if (!in) return fail(fmt::format("failed to open {}: {}", source.string(), errno_text()));
  gzFile out = gzopen(target.c_str(), "wb");
  if (out == nullptr) return fail(fmt::format("failed to create {}", target.string()));

  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n > 0 && gzwrite(out, buffer.data(), static_cast<unsigned>(n)) != static_cast<int>(n))
      ok = false;
    if (n < buffer.size()) {
      if (std::ferror(in.get())) ok = false;
      break;
    }
  }
  if (gzclose(out) != Z_OK) ok = false;
  if (!ok) {
    std::error_code ignored;
    fs::remove(target, ignored);
    return fail(fmt::format("failed to compress {}", source.string()));
  }
  return {};
}

void report(std::string_view what) {
  std::fprintf(stderr, "log rotation: %.*s\n", static_cast<int>(what.size()), what.data());
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {}

RotatingFile::~RotatingFile() {
  wait_for_backups();
  if (file_ != nullptr) std::fclose(file_);
}

Result<std::unique_ptr<RotatingFile>> RotatingFile::open(RotatingFileOptions options) {
  std::unique_ptr<RotatingFile> file(new RotatingFile(std::move(options)));
  if (auto opened = file->reopen(); !opened) return fail(opened.error());
  return file;
}

Status RotatingFile::reopen() {
  if (file_ != nullptr) std::fclose(file_);
  size_ = 0;
  file_ = std::fopen(options_.filename.c_str(), "ab");
  if (file_ == nullptr) {
    return fail(
        fmt::format("failed to open log file {}: {}", options_.filename.string(), errno_text()));
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(options_.filename, ec);
  size_ = ec ? 0 : size;
  return {};
}

SysNanos RotatingFile::now() const {
  return options_.clock ? options_.clock() : SysNanos(std::chrono::system_clock::now());
}

std::uintmax_t RotatingFile::max_bytes() const {
  if (options_.max_size_bytes > 0) return options_.max_size_bytes;
  const int mb = options_.max_size_mb > 0 ? options_.max_size_mb : kDefaultMaxSizeMb;
  return static_cast<std::uintmax_t>(mb) * kBytesPerMegabyte;
}

void RotatingFile::write_line(std::string_view line) {
  if (size_ > 0 && size_ + line.size() > max_bytes()) rotate();
  // Closed by rotate(), or left closed by a failed open: try again now.
  if (file_ == nullptr) {
    if (auto opened = reopen(); !opened) {
      report(opened.error().message());
      return;
    }
  }
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += written;
}

void RotatingFile::wait_for_backups() {
  if (tidier_.joinable()) tidier_.join();
}

void RotatingFile::rotate() {
  wait_for_backups();
  const SysNanos rotated_at_now = now();
  // Two rotations within one millisecond would share a name; the later one
  // takes the next free millisecond so no backup is overwritten.
  SysNanos rotated_at = std::chrono::floor<milliseconds>(rotated_at_now);
  std::error_code ec;
  while (fs::exists(backup_path(options_.filename, rotated_at), ec) ||
         fs::exists(gzip_path(backup_path(options_.filename, rotated_at)), ec)) {
    rotated_at += milliseconds(1);
  }

  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fs::rename(options_.filename, backup_path(options_.filename, rotated_at), ec);
  if (ec) {
    // The next write reopens the old file and appends rather than lose lines.
    report(fmt::format("failed to rename {}: {}", options_.filename.string(), ec.message()));
    return;
  }
  tidier_ = std::thread([this, rotated_at_now] {
    // A filesystem or allocation failure while tidying must not end the process.
    try {
      tidy_backups(rotated_at_now);
    } catch (const std::exception& e) {
      report(fmt::format("failed to tidy rotated logs: {}", e.what()));
    } catch (...) {
      report("failed to tidy rotated logs");
    }
  });
}

void RotatingFile::tidy_backups(SysNanos now) {
  const auto oldest_kept = now - std::chrono::days(options_.max_age_days);
  std::size_t kept = 0;
  for (const Backup& backup : list_backups(options_.filename)) {
    const bool too_many =
        options_.max_backups > 0 && kept >= static_cast<std::size_t>(options_.max_backups);
    const bool too_old = options_.max_age_days > 0 && backup.rotated_at < oldest_kept;
    std::error_code ec;
    if (too_many || too_old) {
      fs::remove(backup.path, ec);
      if (ec) report(fmt::format("failed to remove {}: {}", backup.path.string(), ec.message()));
      continue;
    }
    ++kept;
    if (!options_.compress || backup.compressed) continue;
    if (auto compressed = gzip_file(backup.path, gzip_path(backup.path)); !compressed) {
      report(compressed.error().message());
      continue;
    }
    fs::remove(backup.path, ec);
  }
}

}  // namespace kestrova::common
