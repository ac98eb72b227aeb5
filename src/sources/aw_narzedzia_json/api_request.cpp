#include "sources/aw_narzedzia_json/api_request.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

namespace kestrova::sources {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

Status check_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail("cannot parse URLs");
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return fail(fmt::format("parse \"{}\": {}", url, curl_url_strerror(code)));
  return {};
}

}  // namespace

Result<std::string> get_api_page(const common::HttpClient& client, common::ProcessLog& log,
                                 const std::string& url, const std::string& token,
                                 const engine::StopTest& is_stopped) {
  if (auto usable = check_url(url); !usable) {
    return fail_wrap("failed to create request", usable.error());
  }
  auto response =
      client.send({.method = "GET",
                   .url = url,
                   .headers = {{"x-access-token", token}, {"Content-Type", "application/json"}},
                   .is_stopped = is_stopped});
  if (!response && response.error().is(ErrorKind::kCancelled)) {
    return fail_wrap("failed to execute request", response.error());
  }
  if (!response) {
    log.writef("AwNarzedziaJsonAdapter: ✗ HTTP request failed for {}: {}", url,
               response.error().message());
    return fail_wrap("failed to execute request", response.error());
  }
  if (response->status < 200 || response->status > 299) {
    log.writef("AwNarzedziaJsonAdapter: ✗ API error {} for {}: {}", response->status, url,
               response->body);
    return fail(fmt::format("API returned status {}: {}", response->status, response->body));
  }
  return std::move(response->body);
}

}  // namespace kestrova::sources
