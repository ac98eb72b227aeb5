#include "common/body_buffer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

// Bytes that differ from one position to the next, so a piece joined in the
// wrong place or twice shows.
std::string bytes(std::size_t size, std::size_t offset = 0) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (offset + i) % 23);
  return text;
}

TEST(BodyBufferTest, JoinsPiecesAcrossBlocksInOrder) {
  struct Case {
    std::string name;
    std::size_t expected;  // 0: no Content-Length
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"nothing", 0, {}},
      {"one small piece", 0, {10}},
      {"many pieces over several growing blocks", 0, std::vector<std::size_t>(300, 16384)},
      {"pieces that straddle block ends", 0, {16000, 1000, 40000, 3, 70000, 120001}},
      {"announced size met exactly", 50000, {16384, 16384, 16384, 848}},
      {"announced size too small", 1000, {700, 700, 700}},
      {"announced size too large", 1 << 20, {5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBuffer buffer(std::size_t{64} << 20);
    if (c.expected > 0) buffer.expect(c.expected);
    std::string want;
    for (const std::size_t piece : c.pieces) {
      const std::string next = bytes(piece, want.size());
      ASSERT_TRUE(buffer.append(next));
      want += next;
    }
    EXPECT_EQ(buffer.size(), want.size());
    EXPECT_EQ(buffer.take(), want);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.take(), "");
  }
}

TEST(BodyBufferTest, RefusesWhatWouldPassTheLimitAndKeepsWhatCame) {
  BodyBuffer buffer(1000);
  buffer.expect(1 << 20);  // an announced size never makes room past the limit
  ASSERT_TRUE(buffer.append(bytes(600)));
  EXPECT_FALSE(buffer.append(bytes(401, 600)));
  EXPECT_EQ(buffer.size(), 600u);
  ASSERT_TRUE(buffer.append(bytes(400, 600)));
  EXPECT_FALSE(buffer.append("x"));
  EXPECT_EQ(buffer.take(), bytes(1000));
}

TEST(BodyBufferTest, ABodyOfTheAnnouncedSizeIsHandedOverWithoutSpareRoom) {
  BodyBuffer buffer(std::size_t{16} << 20);
  buffer.expect(100000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(buffer.append(bytes(10000, 10000 * i)));
  const std::string body = buffer.take();
  EXPECT_EQ(body, bytes(100000));
  EXPECT_EQ(body.capacity(), body.size());
}

}  // namespace
}  // namespace kestrova::common
