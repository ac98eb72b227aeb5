#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrova::host {

inline constexpr std::size_t kTrayIconFileSize = 1118;

// The tray icon as a whole ICO file: one 16 x 16 image of 32 bits, an indigo
// square with rounded corners and a white lightning bolt in its middle.
std::array<std::uint8_t, kTrayIconFileSize> tray_icon();

}  // namespace kestrova::host
