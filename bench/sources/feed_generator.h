#pragma once
// Generated AW Narzędzia XML feeds for the benchmarks: every product has the
// elements and unit attributes the source reads, an HTML description in
// CDATA and three pictures. A feed is made piece by piece, so that a server
// can send one of any size without holding it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace kestrova::bench {

// The feed's pieces in order: its start, products 1..N, its end.
std::string feed_start();
std::string feed_product(std::size_t number, std::size_t description_bytes);
std::string feed_end();

// Writes a feed of `products` products whose descriptions are about
// `description_bytes` long; returns the file's size.
std::size_t write_feed(const std::filesystem::path& file, std::size_t products,
                       std::size_t description_bytes);

}  // namespace kestrova::bench
