#pragma once
// Running a downloaded installer of a newer version: the check that it comes
// from the program's maker, and starting it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kestrova::platform {

class InstallerCheck {
 public:
  virtual ~InstallerCheck() = default;
  // Success only when `installer`, downloaded from `address`, is proven to
  // come from the program's maker; the error says why not.
  virtual Status verify(const std::filesystem::path& installer, std::string_view address) = 0;
};

struct InstallerCheckSettings {
  // Base64 Ed25519 public key whose detached signatures are accepted.
  std::string public_key{};
  // PEM bundle trusted, besides the system store, for fetching a signature.
  std::filesystem::path ca_file{};
};

// On Linux: the installer must carry a detached Ed25519 signature (64 bytes)
// at its address plus ".sig", made with the key of the settings.
std::unique_ptr<InstallerCheck> make_installer_check(InstallerCheckSettings settings);

// Makes the installer executable for its owner only and starts it detached
// with `args`, so that it can replace this program once this process ends.
Status start_installer(const std::filesystem::path& installer,
                       const std::vector<std::string>& args);

}  // namespace kestrova::platform
