#include "api/secret_mask.h"

#include <vector>

#include <fmt/format.h>

#include "common/json_writer.h"
#include "common/settings_secrets.h"
#include "common/utf8.h"

namespace kestrova::api {

namespace {

using common::kCredentialMembers;
using common::kFeedUrlMember;

template <typename Json>
std::optional<Json> parse_object(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// The text of a string member, or nullptr.
template <typename Json>
const std::string* text_member(const Json& object, std::string_view name) {
  auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return nullptr;
  return &member->template get_ref<const std::string&>();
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
  for (std::string_view name : kCredentialMembers) {
    const std::string* value = text_member(*parsed, name);
    if (value == nullptr || value->empty()) continue;
    (*parsed)[name] = kSecretMask;
    masked = true;
  }
  if (const std::string* feed = text_member(*parsed, kFeedUrlMember)) {
    std::string shown = common::redact_url(*feed);
    if (shown != *feed) {
      (*parsed)[kFeedUrlMember] = std::move(shown);
      masked = true;
    }
  }
  if (!masked) return config;
  auto encoded = common::encode_json(*parsed);
  // A document that cannot be written again must not be shown unmasked.
  if (!encoded) return std::nullopt;
  return *encoded;
}

std::optional<std::string> keep_stored_secrets(std::optional<nlohmann::json>& received,
                                               const std::optional<std::string>& stored) {
  if (!received || !received->is_object() || !stored) return std::nullopt;
  auto stored_object = parse_object<nlohmann::json>(*stored);
  if (!stored_object) return std::nullopt;

  // What the mask would keep: credential member -> stored text.
  std::vector<std::pair<std::string_view, std::string>> kept;
  for (std::string_view name : kCredentialMembers) {
    const std::string* sent = text_member(*received, name);
    const std::string* saved = text_member(*stored_object, name);
    if (sent != nullptr && saved != nullptr && *sent == kSecretMask)
      kept.emplace_back(name, *saved);
  }
  const std::string* sent_feed = text_member(*received, kFeedUrlMember);
  const std::string* saved_feed = text_member(*stored_object, kFeedUrlMember);
  std::optional<std::string> kept_feed;
  if (sent_feed != nullptr && saved_feed != nullptr && common::has_masked_secrets(*sent_feed)) {
    kept_feed = common::restore_masked_secrets(*sent_feed, *saved_feed);
    if (*kept_feed == *sent_feed) kept_feed.reset();  // nothing stored for the masks
  }
  if (kept.empty() && !kept_feed) return std::nullopt;

  // Keeping a secret for a config that now points elsewhere would hand it to
  // whoever answers there.
  if (auto moved = common::changed_address(*stored_object, *received)) {
    const std::string what = kept.empty() ? fmt::format("Credentials in {}", kFeedUrlMember)
                                          : fmt::format("Credential {}", kept.front().first);
    return fmt::format("{} must be entered again because {} changed", what, *moved);
  }
  for (auto& [name, text] : kept) (*received)[name] = std::move(text);
  if (kept_feed) (*received)[kFeedUrlMember] = std::move(*kept_feed);
  return std::nullopt;
}

}  // namespace kestrova::api
