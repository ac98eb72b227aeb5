#pragma once
// Requests to one shop's admin API: the X-API-KEY header, JSON bodies, the
// status check, and a count of every request sent (the shop's plans bill
// API requests). An AdminApi lives for one call; the HttpClient it borrows
// is the adapter's.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/http_client.h"
#include "shops/idosell/settings.h"

namespace kestrova::shops::idosell {

class AdminApi {
 public:
  AdminApi(const common::HttpClient& client, ShopAccess access)
      : client_(client), access_(std::move(access)) {}

  // One request to the base address followed by `path` (plain
  // concatenation). A body is sent as JSON with its Content-Type; a GET
  // carries only the key. Any answered status is a response.
  Result<common::HttpResponse> send(std::string_view method, std::string_view path,
                                    std::string body = {}) const;

  // The request routine: a status from 200 to 299 is success; any other
  // fails with "API returned status <code>: <body>"; a transport error is
  // returned unchanged. The 2xx answer is handed back for callers that read
  // per-item faults.
  Result<common::HttpResponse> send_checked(std::string_view method, std::string_view path,
                                            std::string body) const;

  const std::string& base_url() const { return access_.base_url; }
  // Requests sent through this object so far.
  std::size_t requests_sent() const { return requests_sent_; }

 private:
  const common::HttpClient& client_;
  ShopAccess access_;
  mutable std::size_t requests_sent_ = 0;  // one call runs on one thread
};

}  // namespace kestrova::shops::idosell
