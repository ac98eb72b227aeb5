#include "api/api_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace kestrova::api {

namespace {

constexpr std::string_view kScheme = "bearer";

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

// Comparing digests of equal length hides the token's length as well.
bool digest(std::string_view text, Digest& out) {
  unsigned int size = 0;
  return EVP_Digest(text.data(), text.size(), out.data(), &size, EVP_sha256(), nullptr) == 1;
}

bool is_scheme(std::string_view word) {
  if (word.size() != kScheme.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

bool carries_bearer_token(std::string_view authorization, std::string_view token) {
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || !is_scheme(authorization.substr(0, space))) return false;
  std::string_view given = authorization.substr(space + 1);
  while (given.starts_with(' ')) given.remove_prefix(1);
  Digest given_digest{};
  Digest token_digest{};
  if (!digest(given, given_digest) || !digest(token, token_digest)) return false;
  return CRYPTO_memcmp(given_digest.data(), token_digest.data(), given_digest.size()) == 0;
}

}  // namespace kestrova::api
