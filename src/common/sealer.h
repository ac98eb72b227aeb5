#pragma once
// Sealing of credentials kept at rest: opaque bytes that only this machine's
// key opens again. The host picks the implementation (src/platform) and hands
// it to the catalogue, so nothing above the platform layer knows the OS
// facility behind it.
//
// Thread safety: implementations may be called from any thread at once.

#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrova::common {

class Sealer {
 public:
  virtual ~Sealer() = default;
  // Opaque bytes that unseal() turns back into `plain`.
  virtual Result<std::string> seal(std::string_view plain) = 0;
  // Fails for bytes that were not sealed with this key or were changed.
  virtual Result<std::string> unseal(std::string_view sealed) = 0;
};

}  // namespace kestrova::common
