#include "common/rotating_file.h"

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "support/temp_dir.h"

namespace kestrova::common {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

// 2026-07-01 09:09:26 UTC
const SysNanos kRotationTime =
    SysNanos(std::chrono::sys_days(std::chrono::year(2026) / 7 / 1)) + 9h + 9min + 26s;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string read_gzip(const fs::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "<unreadable>";
  std::string text;
  char buffer[256];
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  gzclose(in);
  return text;
}

class RotatingFileTest : public ::testing::Test {
 protected:
  RotatingFileOptions options(std::uintmax_t max_bytes, bool compress = false) {
    RotatingFileOptions o;
    o.filename = dir_ / "kestrova.log";
    o.max_size_bytes = max_bytes;
    o.compress = compress;
    o.max_backups = 0;
    o.max_age_days = 0;
    o.clock = [] { return kRotationTime; };
    return o;
  }
  std::unique_ptr<RotatingFile> open(RotatingFileOptions o) {
    auto file = RotatingFile::open(std::move(o));
    EXPECT_TRUE(file.has_value()) << file.error().message();
    return file ? std::move(*file) : nullptr;
  }

  TempDir dir_;
};

TEST_F(RotatingFileTest, RotatesOnlyWhenAWriteWouldPassTheLimit) {
  auto file = open(options(10));
  file->write_line("12345\n");
  file->write_line("abc\n");  // exactly 10 bytes: stays
  EXPECT_THAT(names_in(dir_.path()), ::testing::ElementsAre("kestrova.log"));

  file->write_line("next\n");
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.000.log"), "12345\nabc\n");
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), "next\n");
}

TEST_F(RotatingFileTest, RotationsInTheSameMillisecondKeepEveryBackup) {
  auto file = open(options(4));
  for (std::string line : {"aaa\n", "bbb\n", "ccc\n", "ddd\n"}) file->write_line(line);

  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.000.log"), "aaa\n");
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.001.log"), "bbb\n");
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.002.log"), "ccc\n");
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), "ddd\n");
}

TEST_F(RotatingFileTest, ExistingFileIsAppendedAndCountsTowardsTheLimit) {
  write_file(dir_ / "kestrova.log", "old 1\n");
  {
    auto file = open(options(10));
    file->write_line("new\n");
  }
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), "old 1\nnew\n");

  auto file = open(options(10));
  file->write_line("x\n");
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.000.log"), "old 1\nnew\n");
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), "x\n");
}

TEST_F(RotatingFileTest, LineLongerThanTheLimitIsWrittenWholeInAFileOfItsOwn) {
  const std::string long_line = std::string(30, 'L') + "\n";
  auto file = open(options(10));
  file->write_line(long_line);  // into the empty file, no rotation
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), long_line);

  file->write_line("short\n");
  file->write_line(long_line);
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.000.log"), long_line);
  EXPECT_EQ(read_file(dir_ / "kestrova-2026-07-01T09-09-26.001.log"), "short\n");
  EXPECT_EQ(read_file(dir_ / "kestrova.log"), long_line);
}

TEST_F(RotatingFileTest, CompressedBackupReadsBackAndReplacesThePlainOne) {
  const std::string content = "first line\nsecond line\n";
  auto file = open(options(content.size(), /*compress=*/true));
  file->write_line("first line\n");
  file->write_line("second line\n");
  file->write_line("third\n");
  file->wait_for_backups();

  EXPECT_THAT(
      names_in(dir_.path()),
      ::testing::UnorderedElementsAre("kestrova.log", "kestrova-2026-07-01T09-09-26.000.log.gz"));
  EXPECT_EQ(read_gzip(dir_ / "kestrova-2026-07-01T09-09-26.000.log.gz"), content);
}

TEST_F(RotatingFileTest, PrunesBackupsByCountAndByAgeInTheName) {
  const std::vector<std::string> old_backups = {
      "kestrova-2026-06-30T09-09-26.000.log",     // 1 day old
      "kestrova-2026-06-25T00-00-00.000.log.gz",  // 6 days old
      "kestrova-2026-06-20T00-00-00.000.log",     // 11 days old
      "kestrova-2025-01-01T00-00-00.000.log.gz",  // 18 months old
  };
  const std::string new_backup = "kestrova-2026-07-01T09-09-26.000.log";
  const std::set<std::string> unrelated = {"kestrova.txt", "kestrova-notatime.log",
                                           "other-2026-06-20T00-00-00.000.log",
                                           "kestrova-2026-06-20T00-00-00.log"};
  struct Case {
    int max_backups;
    int max_age_days;
    std::set<std::string> kept_old;
  };
  const Case cases[] = {
      {0, 0, {old_backups.begin(), old_backups.end()}}, {2, 0, {old_backups[0]}},
      {0, 7, {old_backups[0], old_backups[1]}},         {2, 7, {old_backups[0]}},
      {4, 10, {old_backups[0], old_backups[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "max_backups=" << c.max_backups << " max_age_days=" << c.max_age_days);
    TempDir dir;
    for (const auto& name : old_backups) write_file(dir / name, "old\n");
    for (const auto& name : unrelated) write_file(dir / name, "keep\n");
    auto o = options(4);
    o.filename = dir / "kestrova.log";
    o.max_backups = c.max_backups;
    o.max_age_days = c.max_age_days;
    auto file = open(o);
    file->write_line("aaa\n");
    file->write_line("bbb\n");
    file->wait_for_backups();

    std::set<std::string> want = c.kept_old;
    want.insert(unrelated.begin(), unrelated.end());
    want.insert(new_backup);
    want.insert("kestrova.log");
    EXPECT_EQ(names_in(dir.path()), want);
  }
}

TEST_F(RotatingFileTest, RecoversOnceTheDirectoryComesBack) {
  auto o = options(4);
  o.filename = dir_ / "logs" / "kestrova.log";
  fs::create_directory(dir_ / "logs");
  auto file = open(o);
  file->write_line("aaa\n");
  fs::remove_all(dir_ / "logs");
  file->write_line("bbb\n");  // neither rotation nor reopening can succeed
  fs::create_directory(dir_ / "logs");
  file->write_line("ccc\n");
  file->write_line("ddd\n");
  EXPECT_EQ(read_file(dir_ / "logs" / "kestrova-2026-07-01T09-09-26.000.log"), "ccc\n");
  EXPECT_EQ(read_file(dir_ / "logs" / "kestrova.log"), "ddd\n");
}

TEST_F(RotatingFileTest, OpenFailureIsReturned) {
  auto o = options(10);
  o.filename = dir_ / "missing" / "kestrova.log";
  auto file = RotatingFile::open(o);
  ASSERT_FALSE(file.has_value());
  EXPECT_THAT(file.error().message(), ::testing::HasSubstr("missing/kestrova.log"));
}

}  // namespace
}  // namespace kestrova::common
