#pragma once
// Requests to one shop's webservice: basic authentication with the key as
// user name and an empty password, the format headers, and the status check.
// A Webservice lives for one call; the HttpClient it borrows is the adapter's.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/http_client.h"
#include "shops/prestashop/product_document.h"
#include "shops/prestashop/settings.h"

namespace kestrova::shops::prestashop {

class Webservice {
 public:
  Webservice(const common::HttpClient& client, WebserviceAccess access)
      : client_(client), access_(std::move(access)) {}

  // JSON routine: the payload, if any, sent as JSON; Content-Type and Accept
  // "application/json". Returns the body of a 2xx answer; any other status
  // fails with "API returned status <code>: <body>".
  Result<std::string> request_json(std::string_view method, std::string_view path,
                                   const std::optional<nlohmann::json>& payload = std::nullopt) const;

  // XML routine: the product, if any, sent as a product document;
  // Content-Type and Accept "application/xml". Answers as request_json.
  Result<std::string> request_xml(std::string_view method, std::string_view path,
                                  const PrestaShopProduct* product = nullptr) const;

  // POSTs a stock movement document with Content-Type "application/xml" and
  // no Accept; the answer comes back whatever its status.
  Result<common::HttpResponse> post_stock_movement(std::string document) const;

 private:
  common::HttpRequest request(std::string_view method, std::string_view path) const;
  Result<std::string> send_checked(const common::HttpRequest& request) const;

  const common::HttpClient& client_;
  WebserviceAccess access_;
};

// Percent-encodes text for a query component (space as "+").
std::string query_escape(std::string_view text);

}  // namespace kestrova::shops::prestashop
