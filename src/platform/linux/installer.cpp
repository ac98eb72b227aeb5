/*
 * Checks a downloaded installer against a detached signature and starts it. The check validates
 * the configured public key, fetches the signature from the installer's address plus ".sig", then
 * verifies the file's bytes; each failure returns an error at once. start_installer does no
 * checking itself, so a caller has to call verify first and stop on its error.
 */
#include "platform/installer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/http_client.h"
#include "platform/linux/error_text.h"
#include "platform/process.h"

namespace kestrova::platform {
namespace {

using linux_detail::error_text;

constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
// Room for a signature and then some: anything longer is refused unread.
constexpr std::size_t kMaxSignatureDownload = 4096;
constexpr mode_t kOwnerOnlyExecutable = 0700;

using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using VerifyContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Loads the file into memory in one piece, because OpenSSL verifies Ed25519 in a single call over
// the complete message.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path.string() + ": " + error_text(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("read " + path.string() + ": " + error_text(errno));
  return bytes;
}

// Ed25519 over the whole file, with the signature found beside it on the
// update server.
class DetachedSignatureCheck : public InstallerCheck {
 public:
  explicit DetachedSignatureCheck(InstallerCheckSettings settings)
      : settings_(std::move(settings)),
        client_({.ca_file = settings_.ca_file, .max_body_size = kMaxSignatureDownload}) {}

  // Puts "signature check" on whatever error check returns, so its messages need not name the
  // operation.
  Status verify(const std::filesystem::path& installer, std::string_view address) override {
    if (auto checked = check(installer, address); !checked) {
      return fail_wrap("signature check", checked.error());
    }
    return {};
  }

 private:
  Status check(const std::filesystem::path& installer, std::string_view address) const {
    // The key is examined before anything is fetched, so a missing or malformed one costs no
    // request. A missing key is an error and does not switch the check off.
    if (settings_.public_key.empty()) return fail("no update public key is set");
    const auto key_bytes = common::base64_decode(settings_.public_key);
    if (!key_bytes || key_bytes->size() != kPublicKeySize) {
      return fail("the update public key is not a base64 Ed25519 public key");
    }
    PublicKey key(EVP_PKEY_new_raw_public_key(
                      EVP_PKEY_ED25519, nullptr,
                      reinterpret_cast<const unsigned char*>(key_bytes->data()), kPublicKeySize),
                  &EVP_PKEY_free);
    if (!key) {
      // Failed OpenSSL calls leave entries in the thread's error queue, where later OpenSSL code
      // could take them for its own.
      ERR_clear_error();
      return fail("the update public key is not a base64 Ed25519 public key");
    }

    auto signature = client_.send({.url = std::string(address) + ".sig"});
    if (!signature) return fail(signature.error());
    if (signature->status != 200) {
      return fail("signature: bad status: " + signature->status_text());
    }
    // The signature is expected as 64 raw bytes; base64 text or a trailing newline changes the
    // length and is refused here.
    if (signature->body.size() != kSignatureSize) {
      return fail(fmt::format("the signature holds {} bytes instead of {}", signature->body.size(),
                              kSignatureSize));
    }

    auto bytes = read_whole_file(installer);
    if (!bytes) return fail(bytes.error());
    VerifyContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing. The calls must return exactly 1: 0
    // means a mismatch and a negative value can mean an error, which a plain truth test would
    // accept. A null context also counts as invalid.
    const bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(),
                         reinterpret_cast<const unsigned char*>(signature->body.data()),
                         signature->body.size(),
                         reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()) == 1;
    ERR_clear_error();
    if (!valid) return fail("the signature does not match the installer");
    return {};
  }

  InstallerCheckSettings settings_;
  common::HttpClient client_;
};

}  // namespace

std::unique_ptr<InstallerCheck> make_installer_check(InstallerCheckSettings settings) {
  return std::make_unique<DetachedSignatureCheck>(std::move(settings));
}

Status start_installer(const std::filesystem::path& installer,
                       const std::vector<std::string>& args) {
  // Replaces the whole mode, so group and others lose any access they had. This must come before
  // the start, as a downloaded file usually lacks the execute bit.
  if (::chmod(installer.c_str(), kOwnerOnlyExecutable) != 0) {
    return fail("chmod " + installer.string() + ": " + error_text(errno));
  }
  return start_detached(installer.string(), args);
}

}  // namespace kestrova::platform
