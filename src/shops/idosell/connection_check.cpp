/*
 * Sends one search to the shop and turns the result into a code and a message for the owner. The
 * tests run from the most certain cause to the least: settings, transport, refused key, then
 * status and body together. Only an answer that passes them all is "ok".
 */
#include "shops/idosell/connection_check.h"

#include <fmt/format.h>

#include "shops/idosell/admin_api.h"
#include "shops/idosell/ean_search.h"
#include "shops/idosell/settings.h"

namespace kestrova::shops::idosell {

engine::CheckOutcome check_connection(const common::HttpClient& client,
                                      const nlohmann::json& settings) {
  auto access = read_access(settings);
  if (!access) {
    return {.ok = false,
            .code = "missing_settings",
            .message = "Enter the shop domain and the API key first"};
  }
  const AdminApi api(client, std::move(*access));
  auto response =
      api.send("GET", "/products/SKUbyBarcode?" + product_indices_query({"0000000000000"}));
  // No answer came at all, so there is no status to judge; the reason in the message is drawn from
  // the transport error.
  if (!response) {
    return {.ok = false,
            .code = "unreachable",
            .message = fmt::format(
                "The shop could not be reached ({}): check the domain and the internet connection",
                engine::unreachable_reason(response.error()))};
  }
  const int status = response->status;
  // Judged before the body is parsed, since a refusal counts whatever form its body has.
  if (status == 401 || status == 403) {
    return {.ok = false,
            .code = "refused",
            .message = fmt::format(
                "The shop refused the API key ({}): check the key and that it may use the admin "
                "API",
                status)};
  }
  // The admin API answers a search that finds nothing in JSON, whatever its
  // status; a page that is not JSON comes from something else at the
  // address.
  const auto answer = nlohmann::json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (status == 404 && !answer.is_object()) {
    return {.ok = false,
            .code = "not_found",
            .message = "No IdoSell admin API at this address (404): check the shop domain"};
  }
  // A 404 that gets this far has a JSON object as its body and is let through: the search ran and
  // found nothing. A 500 with "{}" stops here.
  if ((status < 200 || status > 299) && status != 404) {
    return {
        .ok = false,
        .code = "server_error",
        .message = fmt::format("The shop answered with an error ({}): try again later", status)};
  }
  // Reached with a 2xx status, for example 200 with an HTML page. Text that does not parse gives a
  // discarded value, for which is_object() is false.
  if (!answer.is_object()) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message =
                "Something answers at this domain, but not the IdoSell admin API: check "
                "the shop domain"};
  }
  return {.ok = true, .code = "ok", .message = "The shop accepted the API key"};
}

}  // namespace kestrova::shops::idosell
