/*
 * Checks the bytes of the generated icon by offset: first the header fields and the zeroed areas,
 * then sample pixels. Both tests read numbers through little_endian(), the byte order of the ICO
 * format.
 */
#include "host/tray_icon.h"

#include <gtest/gtest.h>

namespace kestrova::host {
namespace {

std::uint32_t little_endian(const std::array<std::uint8_t, kTrayIconFileSize>& ico,
                            std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  // Goes from the last byte to the first: 48 04 00 00 gives 0x448, or 1096. The size may be at
  // most 4.
  for (std::size_t i = size; i > 0; --i) value = (value << 8) | ico[offset + i - 1];
  return value;
}

TEST(TrayIconTest, HeadersDescribeOne16By16ImageOf32Bits) {
  const auto ico = tray_icon();
  const struct {
    std::size_t offset;
    std::size_t size;
    std::uint32_t value;
  } fields[] = {
      {0, 2, 0},   {2, 2, 1},   {4, 2, 1},   {6, 1, 16},    {7, 1, 16},  {8, 1, 0},
      {9, 1, 0},   {10, 2, 1},  {12, 2, 32}, {14, 4, 1096}, {18, 4, 22}, {22, 4, 40},
      {26, 4, 16}, {30, 4, 32}, {34, 2, 1},  {36, 2, 32},
  };
  for (const auto& field : fields) {
    EXPECT_EQ(little_endian(ico, field.offset, field.size), field.value) << field.offset;
  }
  // The rest of the bitmap header, up to the first pixel at 62.
  for (std::size_t offset = 38; offset < 62; ++offset) EXPECT_EQ(ico[offset], 0) << offset;
  // The mask follows the 1024 pixel bytes: 62 + 1024 = 1086.
  for (std::size_t offset = 1086; offset < kTrayIconFileSize; ++offset) {
    EXPECT_EQ(ico[offset], 0) << offset;
  }
}

TEST(TrayIconTest, PixelsDrawTheRoundedSquareAndTheBoltWithTheBottomRowFirst) {
  const auto ico = tray_icon();
  constexpr std::uint32_t kClear = 0x00000000;
  constexpr std::uint32_t kIndigo = 0xFF4F46E5;  // alpha, red, green, blue
  constexpr std::uint32_t kWhite = 0xFFFFFFFF;
  // Row 1 is the top row on screen; column 0 the leftmost pixel.
  const struct {
    int row;
    int column;
    std::uint32_t argb;
  } pixels[] = {
      {1, 0, kClear},   {1, 1, kClear},  {1, 2, kIndigo},  {1, 13, kIndigo}, {1, 15, kClear},
      {2, 0, kClear},   {2, 1, kIndigo}, {3, 0, kIndigo},  {3, 9, kWhite},   {3, 8, kIndigo},
      {8, 5, kWhite},   {8, 12, kWhite}, {8, 13, kIndigo}, {9, 4, kWhite},   {14, 7, kWhite},
      {14, 8, kIndigo}, {16, 1, kClear}, {16, 2, kIndigo}, {16, 15, kClear}, {15, 15, kClear},
  };
  for (const auto& p : pixels) {
    // Row 16 is stored first, at 62; row 1 starts at 62 + 15 * 64 = 1022.
    const std::size_t offset = 62 + static_cast<std::size_t>(16 - p.row) * 64 + p.column * 4;
    EXPECT_EQ(little_endian(ico, offset, 4), p.argb) << "row " << p.row << " column " << p.column;
  }
}

}  // namespace
}  // namespace kestrova::host
