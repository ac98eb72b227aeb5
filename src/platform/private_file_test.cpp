/*
 * Plants different things at a target path, has write_private_file write over them, and checks the
 * content, the permissions and that no link was followed. A second test aims below a regular file
 * and checks the error text.
 */
#include "platform/private_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using kestrova::testing::read_file;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

TEST(PrivateFileTest, ReplacesWhatWasPlantedAtThePathWithANewFileOnlyItsOwnerCanTouch) {
  TempDir dir;
  const auto elsewhere = dir / "elsewhere";
  write_file(elsewhere, "keep me");
  const struct {
    const char* name;
    void (*plant)(const std::filesystem::path& path, const std::filesystem::path& elsewhere);
  } cases[] = {
      {"nothing there", [](const auto&, const auto&) {}},
      {"a file open to everyone",
       [](const auto& path, const auto&) {
         // Longer than "fresh", so a write that reused this file without truncating it would leave
         // a tail for the content check to find, just as a kept mode 0666 would fail the
         // permission check.
         write_file(path, "an older, longer content");
         ::chmod(path.c_str(), 0666);
       }},
      {"a link to another file",
       [](const auto& path, const auto& target) { std::filesystem::create_symlink(target, path); }},
      {"a dangling link",
       [](const auto& path, const auto& target) {
         std::filesystem::create_symlink(target.string() + ".missing", path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "installer.exe";
    // Each case needs a free path: the file from the case before would make create_symlink throw.
    // If a link is left there, remove() deletes the link and not its target.
    std::filesystem::remove(path);
    c.plant(path, elsewhere);
    ASSERT_TRUE(write_private_file(path, "fresh"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_file(path), "fresh");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(elsewhere), "keep me");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.string() + ".missing"));
  }
}

TEST(PrivateFileTest, AFolderThatCannotHoldTheFileIsAnError) {
  TempDir dir;
  write_file(dir / "a-file", "x");
  // The parent is a regular file, so nothing can exist below it. The expected text starts with
  // "remove" because clearing the old path is the step that fails first.
  auto written = write_private_file(dir / "a-file" / "installer.exe", "fresh");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "remove " + (dir / "a-file" / "installer.exe").string() + ": not a directory");
}

}  // namespace
}  // namespace kestrova::platform
