/*
 * Builds each request from the shop's base address and key and hands it to the borrowed
 * HttpClient. send returns whatever status was answered, for callers that judge it themselves;
 * send_checked goes through send and turns a status outside 200 to 299 into an error.
 */
#include "shops/idosell/admin_api.h"

#include <fmt/format.h>

namespace kestrova::shops::idosell {

Result<common::HttpResponse> AdminApi::send(std::string_view method, std::string_view path,
                                            std::string body) const {
  common::HttpRequest request{
      .method = std::string(method),
      .url = fmt::format("{}{}", access_.base_url, path),
      .headers = {{"X-API-KEY", access_.token}},
      .body = std::move(body),
  };
  if (method != "GET") request.headers.push_back({"Content-Type", "application/json"});
  // Counted before the client is called, so a request that then fails in transport counts as well.
  ++requests_sent_;
  return client_.send(request);
}

Result<common::HttpResponse> AdminApi::send_checked(std::string_view method, std::string_view path,
                                                    std::string body) const {
  auto response = send(method, path, std::move(body));
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("API returned status {}: {}", response->status, response->body));
  }
  return response;
}

}  // namespace kestrova::shops::idosell
