/*
 * Seals values with AES-256-GCM under a key loaded from, or first written to, a private file.
 * open() creates the file if it is missing and otherwise checks and reads it, then hands the key
 * to the sealer. seal lays out nonce, ciphertext and tag in one string, and unseal splits it by
 * the same sizes, so both depend on the constants below. Changing those sizes makes values sealed
 * earlier unreadable.
 */
#include "platform/key_file_sealer.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kestrova::platform {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;
// Any of these bits set on the key file makes it unacceptable: 0640 & 077 is 040, so a file its
// group can read is refused.
constexpr mode_t kGroupAndOthers = 077;

using Key = std::array<unsigned char, KeyFileSealer::kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Owns a descriptor and closes it on every return path. A negative value from a failed open is
// held too and not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::unexpected<Error> key_file_error(const std::filesystem::path& path, std::string_view problem) {
  return fail(fmt::format("credential key file {}: {}", path.string(), problem));
}

// Reads errno as it stands, so it belongs right after the failed call.
std::string errno_text() { return std::strerror(errno); }

// Creates the missing folders above the key file, each closed to others.
Status create_folders(const std::filesystem::path& key_file) {
  std::vector<std::filesystem::path> missing;
  // Collects from the deepest folder upwards. For /a/b/c/k with only /a existing, missing becomes
  // /a/b/c, /a/b, and the loop below walks it backwards so that each parent exists first. A
  // relative path ends at the empty parent; the root is its own parent, hence the break.
  for (auto dir = key_file.parent_path(); !dir.empty() && !std::filesystem::exists(dir);
       dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may create the same folder meanwhile.
    if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return key_file_error(key_file, "cannot create folder " + it->string() + ": " + errno_text());
    }
  }
  return {};
}

// A write may take fewer bytes than asked or be interrupted by a signal, so it repeats until
// nothing is left. The fsync is part of success: values sealed under a key lost in a crash could
// not be opened again.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return ::fsync(fd) == 0;
}

// Creates the file with a new key. Returns nullopt when the file appeared in
// the meantime (it is then read like any existing file).
Result<std::optional<Key>> create_key_file(const std::filesystem::path& path) {
  // O_EXCL: an existing key is never replaced, even one created a moment ago.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kKeyFileMode));
  if (fd.get() < 0) {
    // The empty optional is a success without a key and tells open() to read the file instead.
    if (errno == EEXIST) return std::optional<Key>();
    return key_file_error(path, "cannot be created: " + errno_text());
  }
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1 ||
      !write_all(fd.get(), key.data(), key.size())) {
    OPENSSL_cleanse(key.data(), key.size());
    // The file is ours and incomplete; a half-written key must not be used later.
    ::unlink(path.c_str());
    return key_file_error(path, "cannot write a new key");
  }
  return std::optional<Key>(key);
}

// The checks use fstat on the open descriptor, so they describe the very file that is read even if
// the path is replaced meanwhile. The type comes first, since the size of anything but a regular
// file says nothing about a key.
Result<Key> read_key_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return key_file_error(path, "cannot be read: " + errno_text());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return key_file_error(path, "cannot be read: " + errno_text());
  if (!S_ISREG(info.st_mode)) return key_file_error(path, "is not a regular file");
  if ((info.st_mode & kGroupAndOthers) != 0) {
    return key_file_error(
        path, fmt::format("is open to other users (mode {:04o}); only its owner may have access "
                          "(mode 0600)",
                          info.st_mode & 07777));
  }
  if (static_cast<std::size_t>(info.st_size) != KeyFileSealer::kKeySize) {
    return key_file_error(path, fmt::format("holds {} bytes; a key is exactly {} bytes",
                                            info.st_size, KeyFileSealer::kKeySize));
  }
  Key key{};
  std::size_t got = 0;
  // Reads may return less than asked. Zero means the file ended early, for instance because it was
  // shortened after the size check.
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      OPENSSL_cleanse(key.data(), key.size());
      return key_file_error(path, "cannot be read completely");
    }
    got += static_cast<std::size_t>(n);
  }
  return key;
}

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Result<std::unique_ptr<KeyFileSealer>> KeyFileSealer::open(const std::filesystem::path& key_file) {
  std::optional<Key> key;
  // A new key is made on ENOENT alone. Other failures, such as a folder that may not be searched,
  // fall through to read_key_file, which reports them.
  if (::access(key_file.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (auto folders = create_folders(key_file); !folders) return fail(folders.error());
    auto created = create_key_file(key_file);
    if (!created) return fail(created.error());
    key = *created;
  }
  // Still empty when the file existed at the start or appeared while it was being created; both
  // take the same checks.
  if (!key) {
    auto read = read_key_file(key_file);
    if (!read) return fail(read.error());
    key = *read;
  }
  std::unique_ptr<KeyFileSealer> sealer(new KeyFileSealer(*key));
  // Wipes this local copy once the sealer has its own. Unlike a plain memset, OPENSSL_cleanse is
  // not optimised away.
  OPENSSL_cleanse(key->data(), key->size());
  return sealer;
}

KeyFileSealer::~KeyFileSealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<std::string> KeyFileSealer::seal(std::string_view plain) {
  // Sized once for all three parts: GCM ciphertext is as long as the plain text, so the tag starts
  // at 12 plus plain.size().
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  auto* cipher_text = nonce + kNonceSize;
  // Each call needs a new nonce: two values sealed with the same key and nonce would reveal how
  // their texts relate and weaken the tag.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    return fail("no random bytes for a nonce");

  CipherContext ctx = new_context();
  int written = 0;
  int final_written = 0;
  // The order is fixed: the tag can be fetched after the final step. That step adds no bytes in
  // GCM, which has no padding.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_text, &written, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_text + written, &final_written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipher_text + plain.size()) != 1) {
    return fail("sealing failed");
  }
  return out;
}

Result<std::string> KeyFileSealer::unseal(std::string_view sealed) {
  // Also keeps the subtraction below from wrapping around. Exactly 28 bytes is allowed and yields
  // an empty value.
  if (sealed.size() < kNonceSize + kTagSize) return fail("sealed value is too short");
  const std::size_t size = sealed.size() - kNonceSize - kTagSize;
  // A copy, because the OpenSSL control call takes a non-const pointer.
  std::string tag(sealed.substr(kNonceSize + size));
  std::string out(size, '\0');
  auto* plain = reinterpret_cast<unsigned char*>(out.data());

  CipherContext ctx = new_context();
  int written = 0;
  int final_written = 0;
  // Decryption writes plain text before its origin is proven. The tag has to be set before
  // EVP_DecryptFinal_ex, which compares it and fails on a changed nonce, ciphertext or tag, or
  // another key.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain, &written, bytes(sealed) + kNonceSize,
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain + written, &final_written) != 1) {
    // The buffer may already hold unverified plain text, so it is wiped and not returned.
    OPENSSL_cleanse(out.data(), out.size());
    return fail("sealed value does not open with this machine's key (changed or sealed elsewhere)");
  }
  return out;
}

}  // namespace kestrova::platform
