#include "shops/prestashop/webservice.h"

#include <fmt/format.h>

#include "common/json_writer.h"

namespace kestrova::shops::prestashop {
namespace {

constexpr char kJson[] = "application/json";
constexpr char kXml[] = "application/xml";

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string query_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (is_unreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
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

Result<std::string> Webservice::send_checked(const common::HttpRequest& request) const {
  auto response = client_.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail(fmt::format("API returned status {}: {}", response->status, response->body));
  }
  return std::move(response->body);
}

Result<std::string> Webservice::request_json(std::string_view method, std::string_view path,
                                             const std::optional<nlohmann::json>& payload) const {
  common::HttpRequest http = request(method, path);
  if (payload) {
    auto body = common::encode_json(*payload);
    if (!body) return fail(body.error());
    http.body = std::move(*body);
  }
  http.headers = {{"Content-Type", kJson}, {"Accept", kJson}};
  return send_checked(http);
}

Result<std::string> Webservice::request_xml(std::string_view method, std::string_view path,
                                            const PrestaShopProduct* product) const {
  common::HttpRequest http = request(method, path);
  if (product != nullptr) http.body = product_request_body(*product);
  http.headers = {{"Content-Type", kXml}, {"Accept", kXml}};
  return send_checked(http);
}

Result<common::HttpResponse> Webservice::post_stock_movement(std::string document) const {
  common::HttpRequest http = request("POST", "/stock_movements");
  http.body = std::move(document);
  http.headers = {{"Content-Type", kXml}};
  return client_.send(http);
}

}  // namespace kestrova::shops::prestashop
