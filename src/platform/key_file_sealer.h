#pragma once
// Credential sealing under a key kept in a file only its owner can read:
// AES-256-GCM with a random 12-byte nonce per value. Sealed bytes are
// nonce || ciphertext || 16-byte tag.
//
// Thread safety: the key is fixed after open(); seal and unseal may run on
// any number of threads at once.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/sealer.h"

namespace kestrova::platform {

class KeyFileSealer : public common::Sealer {
 public:
  static constexpr std::size_t kKeySize = 32;

  // Reads the key file. A missing file is created (with its missing folders,
  // mode 0700) holding a fresh random key, mode 0600. An existing file must
  // hold exactly kKeySize bytes and be closed to group and others; otherwise
  // the error names the file and the problem, and the file is left as it is.
  static Result<std::unique_ptr<KeyFileSealer>> open(const std::filesystem::path& key_file);

  ~KeyFileSealer() override;
  KeyFileSealer(const KeyFileSealer&) = delete;
  KeyFileSealer& operator=(const KeyFileSealer&) = delete;

  Result<std::string> seal(std::string_view plain) override;
  Result<std::string> unseal(std::string_view sealed) override;

 private:
  explicit KeyFileSealer(const std::array<unsigned char, kKeySize>& key) : key_(key) {}

  std::array<unsigned char, kKeySize> key_;
};

}  // namespace kestrova::platform
