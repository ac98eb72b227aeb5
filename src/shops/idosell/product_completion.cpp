/*
 * Sends the details that follow a product's creation: attributes in one request, pictures in
 * another. Both functions build a body, send it, check the HTTP status and then look inside the
 * accepted answer for a refused item. The first failure ends the call with an error for the whole
 * list.
 */
#include "shops/idosell/product_completion.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shops/idosell/item_faults.h"
#include "shops/idosell/request_bodies.h"

namespace kestrova::shops::idosell {
namespace {

// The fault an accepted answer reports for one of its items, if any.
std::optional<std::string> answer_fault(const std::string& body) {
  // With exceptions off, a body that is not JSON becomes a discarded value, which is handed to
  // first_fault instead of throwing.
  return first_fault(nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false));
}

}  // namespace

Status update_attributes(const AdminApi& api,
                         std::span<const engine::UpdateAttributesProduct> products,
                         common::ProcessLog& log) {
  if (products.empty()) return {};
  auto body = attributes_body(products);
  if (!body) {
    log.writef("IdoSellAdapter: Failed to marshal request: {}", body.error().message());
    return fail(body.error());
  }
  auto response = api.send("PUT", "/products/products", std::move(*body));
  if (!response) {
    log.writef("IdoSellAdapter: Request failed: {}", response.error().message());
    return fail(response.error());
  }
  // The answer's body goes to the log; the returned error carries just the status.
  if (response->status < 200 || response->status > 299) {
    log.writef("IdoSellAdapter: API returned status {}: {}", response->status, response->body);
    return fail(fmt::format("API returned status {}", response->status));
  }
  // A 2xx status is not enough, since the answer can still report a fault for a single item.
  if (auto fault = answer_fault(response->body)) {
    log.writef("IdoSellAdapter: API refused an attribute update: {}", *fault);
    return fail("shop refused an item: " + *fault);
  }
  log.writef("IdoSellAdapter: Updated attributes for {} products", products.size());
  return {};
}

Status update_images(const AdminApi& api, std::span<const engine::UpdateAttributesProduct> products,
                     common::ProcessLog& log) {
  std::size_t entries = 0;
  auto body = images_body(products, entries);
  // images_body sets the count, so this check has to follow it. With no addresses in the list
  // there is nothing to send, and the call succeeds without a request.
  if (entries == 0) return {};
  if (!body) return fail(body.error());
  auto response = api.send("PUT", "/products/images", std::move(*body));
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    log.writef("IdoSellAdapter: Images API returned status {}: {}", response->status,
               response->body);
    return fail(fmt::format("images API returned status {}", response->status));
  }
  if (auto fault = answer_fault(response->body)) {
    log.writef("IdoSellAdapter: Images API refused a picture: {}", *fault);
    return fail("shop refused an item: " + *fault);
  }
  // Counts the products that had addresses, not the pictures or the whole list.
  log.writef("IdoSellAdapter: Updated images for {} products", entries);
  return {};
}

}  // namespace kestrova::shops::idosell
