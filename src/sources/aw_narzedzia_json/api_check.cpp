#include "sources/aw_narzedzia_json/api_check.h"

#include <fmt/format.h>

namespace kestrova::sources {

engine::CheckOutcome check_api(const common::HttpClient& client, const std::string& base_url,
                               const nlohmann::json& config) {
  const auto token = config.is_object() ? config.find("token") : config.end();
  if (token == config.end() || !token->is_string() ||
      token->get_ref<const std::string&>().empty()) {
    return {.ok = false, .code = "missing_settings", .message = "Enter the API token first"};
  }
  auto response = client.send({.method = "GET",
                               .url = base_url + "/v2/products?page=1&limit=1",
                               .headers = {{"x-access-token", token->get<std::string>()},
                                           {"Content-Type", "application/json"}}});
  if (!response) {
    return {.ok = false,
            .code = "unreachable",
            .message = fmt::format(
                "The supplier's API could not be reached ({}): check the internet connection",
                engine::unreachable_reason(response.error()))};
  }
  const int status = response->status;
  if (status == 401 || status == 403) {
    return {
        .ok = false,
        .code = "refused",
        .message = fmt::format(
            "The supplier's API refused the token ({}): check the token in the settings", status)};
  }
  if (status < 200 || status > 299) {
    return {.ok = false,
            .code = "server_error",
            .message = fmt::format(
                "The supplier's API answered with an error ({}): try again later or ask the "
                "supplier",
                status)};
  }
  const auto page = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (!page.is_object()) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message = "The supplier's API answered, but not with a product page"};
  }
  return {.ok = true,
          .code = "ok",
          .message = "The supplier's API accepted the token and sent its first product"};
}

}  // namespace kestrova::sources
