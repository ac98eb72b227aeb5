/*
 * Tests shop settings with one small product request and turns the result into a code and a
 * message the user can act on. The checks run from settings to transport to status to body, and
 * the first that fails decides the answer, so success means all of them passed.
 */
#include "shops/prestashop/connection_check.h"

#include <fmt/format.h>

#include "shops/prestashop/settings.h"
#include "shops/prestashop/webservice.h"
#include "shops/prestashop/xml_answers.h"

namespace kestrova::shops::prestashop {

engine::CheckOutcome check_connection(const common::HttpClient& client,
                                      const nlohmann::json& settings) {
  auto access = read_access(settings);
  if (!access) {
    return {.ok = false,
            .code = "missing_settings",
            .message = "Enter the shop address and the webservice key first"};
  }
  const Webservice shop(client, std::move(*access));
  // One product is enough: the request exercises the address, the key and the right to read
  // products without loading the catalogue.
  auto response = shop.answer("GET", "/products?limit=1");
  if (!response) {
    return {.ok = false,
            .code = "unreachable",
            .message = fmt::format("The shop could not be reached ({}): check the shop address and "
                                   "the internet connection",
                                   engine::unreachable_reason(response.error()))};
  }
  // Statuses with a known remedy are handled before the general range check, which would otherwise
  // report them all as server_error. 401 and 403 share a code and differ only in the advice.
  switch (response->status) {
    case 401:
      return {.ok = false,
              .code = "refused",
              .message =
                  "The shop refused the API key (401): check the key and that the "
                  "webservice is enabled"};
    case 403:
      return {.ok = false,
              .code = "refused",
              .message =
                  "The shop knows the key but it may not read products (403): give the "
                  "key access to products in the shop's webservice settings"};
    case 404:
      return {.ok = false,
              .code = "not_found",
              .message = "No PrestaShop webservice at this address (404): check the shop address"};
    case 503:
      return {.ok = false,
              .code = "disabled",
              .message =
                  "The shop's webservice is switched off (503): enable it in the shop's "
                  "back office under Advanced Parameters > Webservice"};
    default:
      break;
  }
  // Catches what the switch let through, such as 500.
  if (response->status < 200 || response->status > 299) {
    return {.ok = false,
            .code = "server_error",
            .message = fmt::format("The shop answered with an error ({}): try again later",
                                   response->status)};
  }
  // A 2xx status alone proves little, since an ordinary web page can answer 200 too. The ids only
  // have to be readable; their values are not used.
  if (!read_product_ids(response->body)) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message =
                "Something answers at this address, but not a PrestaShop webservice: "
                "check the shop address"};
  }
  return {.ok = true, .code = "ok", .message = "The shop accepted the webservice key"};
}

}  // namespace kestrova::shops::prestashop
