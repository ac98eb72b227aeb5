#include "api/secret_mask.h"

#include <array>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace kestrova::api {

namespace {

constexpr std::array<std::string_view, 3> kSecretMembers = {"token", "password", "apiKey"};

template <typename Json>
std::optional<Json> parse_object(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<std::string> mask_secrets(const std::optional<std::string>& config) {
  if (!config) return config;
  // Member order and number texts of the stored document are kept when
  // possible: it is only re-encoded when something must be hidden.
  // The writer shows broken UTF-8 repaired, so the repaired text is what
  // must be searched for credentials; text that is not JSON even then is
  // not shown at all.
  auto parsed = parse_object<nlohmann::ordered_json>(common::to_valid_utf8(*config));
  if (!parsed) return config;
  bool masked = false;
  for (std::string_view name : kSecretMembers) {
    auto member = parsed->find(name);
    if (member == parsed->end() || !member->is_string() ||
        member->get_ref<const std::string&>().empty()) {
      continue;
    }
    *member = kSecretMask;
    masked = true;
  }
  if (!masked) return config;
  auto encoded = common::encode_json(*parsed);
  // A document that cannot be written again must not be shown unmasked.
  if (!encoded) return std::nullopt;
  return *encoded;
}

void keep_stored_secrets(std::optional<nlohmann::json>& received,
                         const std::optional<std::string>& stored) {
  if (!received || !received->is_object() || !stored) return;
  auto stored_object = parse_object<nlohmann::json>(*stored);
  if (!stored_object) return;
  for (std::string_view name : kSecretMembers) {
    auto member = received->find(name);
    if (member == received->end() || !member->is_string() ||
        member->get_ref<const std::string&>() != kSecretMask) {
      continue;
    }
    auto kept = stored_object->find(name);
    if (kept != stored_object->end()) *member = *kept;
  }
}

}  // namespace kestrova::api
