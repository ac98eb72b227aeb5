#include "api/handlers/version_routes.h"

#include <memory>
#include <string>

#include "api/json_decode.h"
#include "api/json_response.h"
#include "common/http_client.h"
#include "common/json_writer.h"

namespace kestrova::api::handlers {

namespace {

constexpr std::string_view kVersionPath = "/kestrova/version.json";

std::string version_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + std::string(kVersionPath);
}

void get_version(const common::HttpClient& client, const std::string& url, Response& response) {
  // No time limit of its own: the request waits as long as the server does.
  auto fetched = client.send({.method = "GET", .url = url});
  if (!fetched) return write_error_json(response, 500, "fetch_error", "Failed to fetch version");
  if (fetched->status != 200) {
    return write_error_json(response, 500, "fetch_error", "Remote server returned error");
  }
  // The client reads the whole body before it answers, so a broken body is
  // a failed fetch above and "read_error" never arises here.
  auto document = decode_json_document(fetched->body);
  auto encoded = document ? common::encode_json(*document) : Result<std::string>(fail("not JSON"));
  if (!encoded) {
    return write_error_json(response, 500, "parse_error", "Failed to parse version data");
  }
  write_json(response, 200, encoded);
}

}  // namespace

void register_version_routes(Router& api, const RunRouteDeps& deps) {
  auto client =
      std::make_shared<common::HttpClient>(common::HttpClientOptions{.ca_file = deps.tls_ca_file});
  api.handle("GET", "/version",
             [client, url = version_url(deps.update_server_url)](Request&, Response& response) {
               get_version(*client, url, response);
             });
}

}  // namespace kestrova::api::handlers
