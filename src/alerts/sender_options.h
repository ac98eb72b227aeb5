#pragma once
// What both alert senders share: their connection limits and trust, and the
// test that abandons a delivery when the program stops.

#include <chrono>
#include <filesystem>
#include <functional>

namespace kestrova::alerts {

// Asked while a delivery lasts; true abandons it.
using StopTest = std::function<bool()>;

struct SenderOptions {
  // PEM bundle trusted besides the system store (TLS_CA_FILE).
  std::filesystem::path ca_file{};
  // Longest a single delivery may take.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

}  // namespace kestrova::alerts
