#include "common/settings_secrets.h"

#include "common/url_redaction.h"

namespace kestrova::common {

namespace {

const nlohmann::json* member(const nlohmann::json& settings, std::string_view name) {
  if (!settings.is_object()) return nullptr;
  auto found = settings.find(name);
  return found == settings.end() ? nullptr : &*found;
}

bool same_place(std::string_view name, const nlohmann::json* before, const nlohmann::json* after) {
  if (before == nullptr || after == nullptr) return before == after;
  if (name == kFeedUrlMember && before->is_string() && after->is_string()) {
    auto before_origin = url_origin(before->get_ref<const std::string&>());
    auto after_origin = url_origin(after->get_ref<const std::string&>());
    // Text that is no URL at all is only the same place as the same text.
    if (before_origin && after_origin) return *before_origin == *after_origin;
  }
  return *before == *after;
}

}  // namespace

std::optional<std::string_view> changed_address(const nlohmann::json& before,
                                                const nlohmann::json& after) {
  for (std::string_view name : kAddressMembers) {
    if (!same_place(name, member(before, name), member(after, name))) return name;
  }
  return std::nullopt;
}

}  // namespace kestrova::common
