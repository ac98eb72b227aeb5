#pragma once
// For tests and benchmarks: a PrestaShop webservice on 127.0.0.1, on the
// shared fake server. It checks basic authentication (the key as user name,
// empty password), records every request, and keeps a small shop that
// answers and refuses as a real one does (testing/fake_shop.h). Beside the
// webservice it serves pictures without authentication under /cdn/, as an
// image host would. A test can answer any request itself through an
// interceptor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "shops/prestashop/testing/fake_shop.h"
#include "support/fake_http_server.h"

namespace kestrova::shops::prestashop::testing {

// A request as the webservice received it.
using Received = kestrova::testing::RecordedRequest;

class FakeWebservice {
 public:
  static constexpr char kKey[] = "WSKEY-7f3a9c";
  static constexpr char kPicturePrefix[] = "/cdn/";
  // Returns the answer for a request, or nullopt to let the shop answer.
  using Interceptor = std::function<std::optional<Canned>(const Received&)>;

  explicit FakeWebservice(std::string key = kKey) : key_(std::move(key)) {
    shop_.emplace(base_url() + "/api");
    server_.route(kestrova::testing::FakeHttpServer::kAnyMethod, ".*",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    const auto started = std::chrono::steady_clock::now();
                    handle(req, res);
                    handler_ns_ += (std::chrono::steady_clock::now() - started).count();
                  });
  }

  std::string base_url() const { return server_.base_url(); }
  // Platform settings that reach this shop.
  nlohmann::json settings() const { return {{"baseUrl", base_url() + "/"}, {"apiKey", key_}}; }

  // The shop's state, under the lock: setup and inspection.
  template <typename Fn>
  auto with_shop(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(*shop_);
  }
  template <typename Fn>
  auto with_shop(Fn&& fn) const {
    std::lock_guard lock(mu_);
    return fn(static_cast<const FakeShop&>(*shop_));
  }
  void add_product(std::int64_t id, const std::string& reference, const std::string& ean,
                   std::int64_t quantity = 0) {
    with_shop([&](FakeShop& shop) { shop.add_product(id, reference, ean, quantity); });
  }

  // A JPEG picture at picture_url(name), served without authentication.
  std::string serve_picture(const std::string& name) {
    std::lock_guard lock(mu_);
    pictures_[name] = "\xFF\xD8\xFF\xE0" + std::string("JFIF picture ") + name;
    return picture_url(name);
  }
  std::string picture_url(const std::string& name) const {
    return base_url() + kPicturePrefix + name;
  }
  std::size_t picture_downloads() const { return picture_downloads_; }

  void set_interceptor(Interceptor interceptor) {
    std::lock_guard lock(mu_);
    interceptor_ = std::move(interceptor);
  }
  // Benchmarks turn recording off to keep memory flat.
  void set_recording(bool recording) { server_.set_recording(recording); }

  std::vector<Received> requests() const { return server_.requests(); }
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& request : requests()) lines.push_back(request.line());
    return lines;
  }
  // Requests to the webservice (picture downloads not included).
  std::size_t request_count() const { return request_count_; }
  // Time spent inside the handlers, summed over all requests.
  std::chrono::nanoseconds handler_time() const {
    return std::chrono::nanoseconds(handler_ns_.load());
  }

 private:
  static constexpr std::size_t kCutAnswerLength = 4096;

  std::string expected_authorization() const {
    const std::string credentials = key_ + ":";
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
  }

  static void answer(httplib::Response& res, const Canned& canned) {
    res.status = canned.status;
    const bool json = canned.body.starts_with('{') || canned.body.starts_with('[');
    const char* type = json ? "application/json" : "text/xml;charset=utf-8";
    if (!canned.cut) {
      res.set_content(canned.body, type);
      return;
    }
    res.set_content_provider(kCutAnswerLength, type,
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("<prestashop>", 12);
                               return false;
                             });
  }

  void answer_picture(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const auto found = pictures_.find(req.path.substr(std::string_view(kPicturePrefix).size()));
    if (found == pictures_.end()) {
      res.status = 404;
      return;
    }
    ++picture_downloads_;
    res.set_content(found->second, "image/jpeg");
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    const Received received{.method = req.method,
                            .path = req.path,
                            .target = req.target,
                            .query = req.params,
                            .headers = req.headers,
                            .body = req.body,
                            .remote_port = req.remote_port};
    Interceptor interceptor;
    {
      std::lock_guard lock(mu_);
      interceptor = interceptor_;
    }
    if (req.path.starts_with(kPicturePrefix)) {
      if (interceptor) {
        if (auto canned = interceptor(received)) return answer(res, *canned);
      }
      return answer_picture(req, res);
    }
    ++request_count_;
    if (received.header("Authorization") != expected_authorization()) {
      return answer(res, {401,
                          "<prestashop><errors><error><message>Unauthorized</message></error></"
                          "errors></prestashop>"});
    }
    if (interceptor) {
      if (auto canned = interceptor(received)) return answer(res, *canned);
    }
    ShopRequest request{.method = req.method,
                        .path = req.path,
                        .params = {req.params.begin(), req.params.end()},
                        .body = req.body,
                        .multipart = req.is_multipart_form_data(),
                        .files = {}};
    for (const auto& [field, part] : req.files) {
      if (part.filename.empty()) continue;
      request.files[field] = {part.filename, part.content_type, part.content};
    }
    std::lock_guard lock(mu_);
    answer(res, shop_->answer(request));
  }

  const std::string key_;
  std::atomic<std::int64_t> handler_ns_{0};
  std::atomic<std::size_t> request_count_{0};
  std::atomic<std::size_t> picture_downloads_{0};

  mutable std::mutex mu_;
  std::optional<FakeShop> shop_;                 // guarded by mu_; set before the first route
  std::map<std::string, std::string> pictures_;  // guarded by mu_
  Interceptor interceptor_;                      // guarded by mu_
  // Last, so that it stops (and its handlers end) before the members above go.
  kestrova::testing::FakeHttpServer server_;
};

}  // namespace kestrova::shops::prestashop::testing
