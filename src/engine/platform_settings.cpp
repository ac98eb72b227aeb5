#include "engine/platform_settings.h"

#include <fmt/format.h>

#include "common/settings_secrets.h"

namespace kestrova::engine {

namespace {

nlohmann::json config_members(const std::optional<std::string>& config) {
  if (!config) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*config, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

bool has_text(const nlohmann::json& settings, std::string_view name) {
  auto member = settings.find(name);
  return member != settings.end() && member->is_string() &&
         !member->get_ref<const std::string&>().empty();
}

}  // namespace

nlohmann::json merged_settings(const std::optional<std::string>& platform_config,
                               const std::optional<std::string>& integration_config) {
  nlohmann::json merged = config_members(platform_config);
  const nlohmann::json overrides = config_members(integration_config);
  for (const auto& [key, value] : overrides.items()) merged[key] = value;
  return merged;
}

Status check_credential_scope(const std::optional<std::string>& platform_config,
                              const std::optional<std::string>& integration_config) {
  const nlohmann::json platform = config_members(platform_config);
  const nlohmann::json merged = merged_settings(platform_config, integration_config);
  const auto moved = common::changed_address(platform, merged);
  if (!moved) return {};
  const nlohmann::json own = config_members(integration_config);
  for (std::string_view credential : common::kCredentialMembers) {
    if (has_text(platform, credential) && !has_text(own, credential)) {
      return fail(fmt::format(
          "integration config sets {} for the platform but not its own {}: the platform's {} is "
          "only sent to the platform's own address",
          *moved, credential, credential));
    }
  }
  return {};
}

Result<std::string> required_setting_text(const nlohmann::json& settings, const char* key) {
  const auto found = settings.find(key);
  if (found == settings.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    return fail(fmt::format("missing or invalid '{}' in config", key));
  }
  return found->get<std::string>();
}

}  // namespace kestrova::engine
