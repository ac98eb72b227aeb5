#include "catalogue/credentials.h"

#include <array>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/json_writer.h"
#include "common/settings_secrets.h"

namespace kestrova::catalogue {

namespace {

using common::base64_decode;
using common::base64_encode;

// The credential members and the feed address, whose user info and query
// may carry secrets of their own.
constexpr std::array<std::string_view, 4> kSealedMembers = {
    common::kCredentialMembers[0], common::kCredentialMembers[1], common::kCredentialMembers[2],
    common::kFeedUrlMember};

// Calls replace(name, text) for each top-level credential member that holds
// text; replace answers the new text, or nullopt to keep the member. The
// config comes back unchanged (byte for byte) when nothing was replaced or
// when it is not a JSON object; otherwise re-encoded in its member order.
template <typename Replace>
Result<std::optional<std::string>> rewrite_credentials(const std::optional<std::string>& config,
                                                       Replace&& replace) {
  if (!config) return config;
  auto doc = nlohmann::ordered_json::parse(*config, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return config;
  bool changed = false;
  for (std::string_view name : kSealedMembers) {
    auto member = doc.find(name);
    if (member == doc.end() || !member->is_string()) continue;
    Result<std::optional<std::string>> replaced =
        replace(name, member->template get_ref<const std::string&>());
    if (!replaced) return fail(replaced.error());
    if (!*replaced) continue;
    *member = std::move(**replaced);
    changed = true;
  }
  if (!changed) return config;
  auto encoded = common::encode_json(doc);
  if (!encoded) return fail(encoded.error());
  return std::optional<std::string>(std::move(*encoded));
}

}  // namespace

Result<std::string> seal_secret(std::string_view plain, common::Sealer* sealer) {
  if (sealer == nullptr || plain.empty() || plain.starts_with(kSealedPrefix)) {
    return std::string(plain);
  }
  auto sealed = sealer->seal(plain);
  if (!sealed) return fail(sealed.error());
  return std::string(kSealedPrefix) + base64_encode(*sealed);
}

Result<std::string> unseal_secret(std::string_view stored, common::Sealer* sealer) {
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  if (sealer == nullptr) return fail("no credential key is available");
  auto bytes = base64_decode(stored.substr(kSealedPrefix.size()));
  if (!bytes) return fail("the sealed value is not valid base64");
  return sealer->unseal(*bytes);
}

Result<std::optional<std::string>> seal_credentials(const std::optional<std::string>& config,
                                                    common::Sealer* sealer) {
  if (sealer == nullptr) return config;
  return rewrite_credentials(
      config,
      [&](std::string_view name, const std::string& plain) -> Result<std::optional<std::string>> {
        if (plain.empty() || plain.starts_with(kSealedPrefix)) return std::nullopt;
        auto sealed = seal_secret(plain, sealer);
        if (!sealed)
          return fail_wrap("failed to seal credential " + std::string(name), sealed.error());
        return std::move(*sealed);
      });
}

std::optional<std::string> unseal_credentials(const std::optional<std::string>& config,
                                              common::Sealer* sealer, common::ProcessLog& log,
                                              std::string_view table, std::int32_t row_id) {
  auto opened = rewrite_credentials(
      config,
      [&](std::string_view name, const std::string& stored) -> Result<std::optional<std::string>> {
        if (!stored.starts_with(kSealedPrefix)) return std::nullopt;
        auto plain = unseal_secret(stored, sealer);
        if (plain) return std::move(*plain);
        log.writef(
            "⚠️ Catalogue: credential \"{}\" of {} row {} cannot be unsealed, reading it as "
            "empty: {}",
            name, table, row_id, plain.error().message());
        return std::string();
      });
  // Re-encoding a document that was just parsed does not fail.
  return opened ? std::move(*opened) : config;
}

}  // namespace kestrova::catalogue
