#include "shops/prestashop/webservice.h"

#include <fmt/format.h>

#include "common/query_escape.h"

namespace kestrova::shops::prestashop {

std::string literal_filter(std::string_view field, std::string_view value) {
  return fmt::format("filter[{}]=[{}]", field, common::query_escape(value));
}

common::HttpRequest Webservice::request(std::string_view method, std::string_view path) const {
  std::string_view address = access_.address;
  if (address.ends_with('/')) address.remove_suffix(1);
  return common::HttpRequest{
      .method = std::string(method),
      .url = fmt::format("{}{}", address, path),
      .basic_auth = common::BasicAuth{.user = access_.key, .password = ""},
  };
}

Result<common::HttpResponse> Webservice::send(const common::HttpRequest& request) const {
  ++requests_sent_;
  return client_.send(request);
}

Result<std::string> Webservice::send_checked(const common::HttpRequest& request) const {
  auto response = send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("API returned status {}: {}", response->status, response->body));
  }
  return std::move(response->body);
}

Result<common::HttpResponse> Webservice::answer(std::string_view method,
                                                std::string_view path) const {
  return send(request(method, path));
}

Result<std::string> Webservice::get(std::string_view path) const {
  return send_checked(request("GET", path));
}

Result<std::string> Webservice::send_xml(std::string_view method, std::string_view path,
                                         std::string document) const {
  common::HttpRequest http = request(method, path);
  http.body = std::move(document);
  http.headers = {{"Content-Type", "application/xml"}};
  return send_checked(http);
}

Result<std::string> Webservice::post_form(std::string_view path, std::string content_type,
                                          std::string body) const {
  common::HttpRequest http = request("POST", path);
  http.body = std::move(body);
  http.headers = {{"Content-Type", std::move(content_type)}};
  return send_checked(http);
}

}  // namespace kestrova::shops::prestashop
