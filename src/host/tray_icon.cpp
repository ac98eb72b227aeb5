#include "host/tray_icon.h"

namespace kestrova::host {
namespace {

constexpr int kSide = 16;
constexpr std::size_t kDirectorySize = 22;  // ICONDIR and its one entry
constexpr std::size_t kBitmapHeaderSize = 40;
constexpr std::size_t kPixelBytes = kSide * kSide * 4;
constexpr std::size_t kMaskBytes = kSide * 2;  // one bit a pixel, 16 rows of 2 bytes
constexpr std::size_t kImageSize = kBitmapHeaderSize + kPixelBytes + kMaskBytes;
static_assert(kDirectorySize + kImageSize == kTrayIconFileSize);

// Rows as seen on screen, top first; the highest bit is the leftmost pixel.
constexpr std::array<std::uint16_t, kSide> kShape = {0x3FFC, 0x7FFE, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                     0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                                     0xFFFF, 0xFFFF, 0x7FFE, 0x3FFC};
constexpr std::array<std::uint16_t, kSide> kBolt = {0x0000, 0x0000, 0x0040, 0x00C0, 0x01C0, 0x03C0,
                                                    0x03C0, 0x07F8, 0x0FF0, 0x01E0, 0x01E0, 0x01C0,
                                                    0x0180, 0x0100, 0x0000, 0x0000};

struct Bgra {
  std::uint8_t blue, green, red, alpha;
};
constexpr Bgra kIndigo{0xE5, 0x46, 0x4F, 0xFF};
constexpr Bgra kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Bgra kClear{0, 0, 0, 0};

class Writer {
 public:
  explicit Writer(std::array<std::uint8_t, kTrayIconFileSize>& out) : out_(out) {}
  void u8(std::uint8_t value) { out_[at_++] = value; }
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value));
    u8(static_cast<std::uint8_t>(value >> 8));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    u16(static_cast<std::uint16_t>(value >> 16));
  }
  void zeros(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) u8(0);
  }

 private:
  std::array<std::uint8_t, kTrayIconFileSize>& out_;
  std::size_t at_ = 0;
};

}  // namespace

std::array<std::uint8_t, kTrayIconFileSize> tray_icon() {
  std::array<std::uint8_t, kTrayIconFileSize> ico{};
  Writer out(ico);
  // ICONDIR: reserved, type 1 (icon), one image.
  out.u16(0);
  out.u16(1);
  out.u16(1);
  // Its entry: size, colour count, reserved, planes, bits, bytes, offset.
  out.u8(kSide);
  out.u8(kSide);
  out.u8(0);
  out.u8(0);
  out.u16(1);
  out.u16(32);
  out.u32(kImageSize);
  out.u32(kDirectorySize);
  // BITMAPINFOHEADER; the height counts the colour rows and the mask rows.
  out.u32(kBitmapHeaderSize);
  out.u32(kSide);
  out.u32(2 * kSide);
  out.u16(1);
  out.u16(32);
  out.zeros(24);
  // Colour rows bottom-up.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int column = 0; column < kSide; ++column) {
      const std::uint16_t bit = static_cast<std::uint16_t>(0x8000u >> column);
      const Bgra pixel = (kShape[row] & bit) == 0  ? kClear
                         : (kBolt[row] & bit) != 0 ? kWhite
                                                   : kIndigo;
      out.u8(pixel.blue);
      out.u8(pixel.green);
      out.u8(pixel.red);
      out.u8(pixel.alpha);
    }
  }
  // The AND mask stays clear: the alpha channel carries the transparency.
  out.zeros(kMaskBytes);
  return ico;
}

}  // namespace kestrova::host
