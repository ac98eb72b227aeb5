#include "api/handlers/version_routes.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <semaphore>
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

// Calls to the update server in flight at once, shared by every request.
using FetchSlots = std::counting_semaphore<>;

// Holds one slot for the length of a call; gives it back on every way out.
class SlotHold {
 public:
  explicit SlotHold(FetchSlots& slots) : slots_(slots) {}
  ~SlotHold() { slots_.release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  FetchSlots& slots_;
};

void get_version(const common::HttpClient& client, const std::string& url, FetchSlots& slots,
                 Response& response) {
  // Every slot taken means the update server is slow to answer already;
  // waiting in line would only tie up another worker.
  if (!slots.try_acquire()) {
    return write_error_json(response, 500, "fetch_error", "Failed to fetch version");
  }
  auto fetched = [&] {
    SlotHold hold(slots);
    return client.send({.method = "GET", .url = url});
  }();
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
  auto client = std::make_shared<common::HttpClient>(
      common::HttpClientOptions{.timeout = deps.version_fetch.timeout,
                                .connect_timeout = deps.version_fetch.connect_timeout,
                                .ca_file = deps.tls_ca_file});
  auto slots = std::make_shared<FetchSlots>(static_cast<std::ptrdiff_t>(
      std::min<std::size_t>(deps.version_fetch.max_concurrent, FetchSlots::max())));
  api.handle("GET", "/version",
             [client, slots, url = version_url(deps.update_server_url)](
                 Request&, Response& response) { get_version(*client, url, *slots, response); });
}

}  // namespace kestrova::api::handlers
