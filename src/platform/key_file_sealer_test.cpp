/*
 * Exercises KeyFileSealer on real files in temporary folders: creating and reopening a key,
 * refusing altered sealed bytes, and refusing unsuitable key files. Sealed values are checked by
 * length and by round trip, as the random nonce makes their bytes differ between calls.
 */
#include "platform/key_file_sealer.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;

mode_t mode_of(const std::filesystem::path& path) {
  // The mask 07777 drops the file type bits and keeps the permissions with setuid, setgid and
  // sticky.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(KeyFileSealerTest, CreatesAMissingKeyFileOnlyItsOwnerCanRead) {
  testing::TempDir dir;
  const auto key_file = dir / "config" / "kestrova" / "secret.key";
  auto sealer = KeyFileSealer::open(key_file);
  ASSERT_TRUE(sealer) << sealer.error().message();
  EXPECT_EQ(mode_of(key_file), 0600U);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700U);
  EXPECT_EQ(std::filesystem::file_size(key_file), KeyFileSealer::kKeySize);

  auto sealed = (*sealer)->seal("tok-secret");
  ASSERT_TRUE(sealed);
  // 12 bytes of nonce, 10 of text and 16 of tag make 38.
  EXPECT_EQ(sealed->size(), 12 + std::string("tok-secret").size() + 16);
  EXPECT_THAT(*sealed, ::testing::Not(HasSubstr("tok-secret")));
  EXPECT_NE((*sealer)->seal("tok-secret").value(), *sealed);  // a fresh nonce each time

  // The key persists: a later process opens what this one sealed.
  const std::string key_bytes = testing::read_file(key_file);
  auto reopened = KeyFileSealer::open(key_file);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(testing::read_file(key_file), key_bytes);
  EXPECT_EQ((*reopened)->unseal(*sealed).value(), "tok-secret");
  // An empty value seals to 28 bytes, the shortest input unseal accepts.
  EXPECT_EQ((*reopened)->unseal((*reopened)->seal("").value()).value(), "");
}

TEST(KeyFileSealerTest, RefusesChangedOrForeignSealedBytes) {
  testing::TempDir dir;
  auto sealer = KeyFileSealer::open(dir / "a.key");
  auto other = KeyFileSealer::open(dir / "b.key");
  ASSERT_TRUE(sealer && other);
  const std::string sealed = (*sealer)->seal("password").value();

  struct Case {
    std::string name;
    std::string bytes;
  };
  // Inverts the lowest bit of one byte in a copy. For the 8-byte "password" the nonce is bytes 0
  // to 11, the ciphertext 12 to 19 and the tag 20 to 35.
  auto flipped = [&](std::size_t at) {
    std::string out = sealed;
    out[at] = static_cast<char>(out[at] ^ 1);
    return out;
  };
  // 27 bytes is one less than nonce and tag together, so this case and the empty one fail on
  // length; the flipped ones fail on the tag.
  const Case cases[] = {
      {"nonce changed", flipped(0)},
      {"ciphertext changed", flipped(12)},
      {"tag changed", flipped(sealed.size() - 1)},
      {"too short", sealed.substr(0, 27)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE((*sealer)->unseal(c.bytes)) << c.name;
  EXPECT_FALSE((*other)->unseal(sealed));
}

TEST(KeyFileSealerTest, RefusesAKeyFileOfWrongSizeOrModeWithoutTouchingIt) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string contents;
    mode_t mode;
    std::string problem;
  };
  const std::string key(KeyFileSealer::kKeySize, 'k');
  // Each case breaks one rule: the wrong sizes have mode 0600, and the wrong modes have a key of
  // the right size.
  const Case cases[] = {
      {"short.key", key.substr(1), 0600, "holds 31 bytes"},
      {"long.key", key + "k", 0600, "holds 33 bytes"},
      {"empty.key", "", 0600, "holds 0 bytes"},
      {"group.key", key, 0640, "mode 0640"},
      {"others.key", key, 0604, "mode 0604"},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    // The mode is set after writing, so the umask has no say in it.
    testing::write_file(path, c.contents);
    ::chmod(path.c_str(), c.mode);
    auto sealer = KeyFileSealer::open(path);
    ASSERT_FALSE(sealer) << c.name;
    EXPECT_THAT(sealer.error().message(), AllOf(HasSubstr(path.string()), HasSubstr(c.problem)));
    EXPECT_EQ(testing::read_file(path), c.contents) << c.name;
    EXPECT_EQ(mode_of(path), c.mode) << c.name;
  }
  // A folder can be opened for reading, so it is the file type check that refuses it, ahead of
  // mode and size.
  auto folder = KeyFileSealer::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message(), HasSubstr("not a regular file"));
}

}  // namespace
}  // namespace kestrova::platform
