#pragma once
// For tests: a sealer that stands in for the machine key. It writes a marker
// and the bytes flipped, so the plain text never shows in a stored row, and
// anything without the marker fails to open.

#include <string>
#include <string_view>

#include "common/sealer.h"

namespace kestrova::catalogue::testing {

class FlipSealer : public common::Sealer {
 public:
  Result<std::string> seal(std::string_view plain) override {
    std::string out = "SEALED";
    for (char c : plain) out += static_cast<char>(c ^ 0x5a);
    return out;
  }
  Result<std::string> unseal(std::string_view sealed) override {
    if (!sealed.starts_with("SEALED")) return fail("authentication failed");
    std::string out;
    for (char c : sealed.substr(6)) out += static_cast<char>(c ^ 0x5a);
    return out;
  }
};

}  // namespace kestrova::catalogue::testing
