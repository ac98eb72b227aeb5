#pragma once
// Generated AW Narzędzia XML feeds for the benchmarks: every product has the
// elements and unit attributes the source reads, an HTML description in
// CDATA and three pictures.

#include <cstddef>
#include <filesystem>

namespace kestrova::bench {

// Writes a feed of `products` products whose descriptions are about
// `description_bytes` long; returns the file's size.
std::size_t write_feed(const std::filesystem::path& file, std::size_t products,
                       std::size_t description_bytes);

}  // namespace kestrova::bench
