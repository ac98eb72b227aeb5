#pragma once
// Requests to one shop's webservice: basic authentication with the key as
// user name and an empty password, and the status check. The webservice
// takes XML only and answers XML unless a request asks for JSON with
// `output_format=JSON` in its query. A Webservice lives for one call; the
// HttpClient it borrows is the adapter's.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/http_client.h"
#include "shops/prestashop/settings.h"

namespace kestrova::shops::prestashop {

class Webservice {
 public:
  Webservice(const common::HttpClient& client, WebserviceAccess access)
      : client_(client), access_(std::move(access)) {}

  // GET of a path under the webservice address ("/products?..."). Returns
  // the body of a 2xx answer; any other status fails with
  // "API returned status <code>: <body>".
  Result<std::string> get(std::string_view path) const;

  // A request without a body, answered with any status (for a connection
  // check that words each status for the owner).
  Result<common::HttpResponse> answer(std::string_view method, std::string_view path) const;

  // A request carrying an XML document (Content-Type "application/xml");
  // answers as get().
  Result<std::string> send_xml(std::string_view method, std::string_view path,
                               std::string document) const;

  // A POST carrying a multipart/form-data body with its Content-Type, such
  // as an image upload; answers as get().
  Result<std::string> post_form(std::string_view path, std::string content_type,
                                std::string body) const;

  // Requests sent through this object so far, answered or not.
  std::int64_t requests_sent() const { return requests_sent_; }

 private:
  common::HttpRequest request(std::string_view method, std::string_view path) const;
  Result<common::HttpResponse> send(const common::HttpRequest& request) const;
  Result<std::string> send_checked(const common::HttpRequest& request) const;

  const common::HttpClient& client_;
  WebserviceAccess access_;
  mutable std::int64_t requests_sent_ = 0;  // one call runs on one thread
};

// The literal filter "filter[<field>]=[<value>]": the value escaped and in
// brackets, which the webservice reads as an exact (case-insensitive) match.
std::string literal_filter(std::string_view field, std::string_view value);

}  // namespace kestrova::shops::prestashop
