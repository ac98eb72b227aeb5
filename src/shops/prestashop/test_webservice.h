#pragma once
// For tests and benchmarks: a PrestaShop webservice on 127.0.0.1. It checks
// basic authentication (the key as user name, empty password), records every
// request, and keeps a small shop that answers and refuses as a real one
// does (testing/fake_shop.h). Beside the webservice it serves pictures
// without authentication under /cdn/, as an image host would. A test can
// answer any request itself through an interceptor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "shops/prestashop/testing/fake_shop.h"

namespace kestrova::shops::prestashop::testing {

struct Received {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "<absent>" : found->second;
  }
  std::string line() const { return method + " " + target; }
};

class FakeWebservice {
 public:
  static constexpr char kKey[] = "WSKEY-7f3a9c";
  static constexpr char kPicturePrefix[] = "/cdn/";
  // Returns the answer for a request, or nullopt to let the shop answer.
  using Interceptor = std::function<std::optional<Canned>(const Received&)>;

  explicit FakeWebservice(std::string key = kKey) : key_(std::move(key)) {
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      const auto started = std::chrono::steady_clock::now();
      handle(req, res);
      handler_ns_ += (std::chrono::steady_clock::now() - started).count();
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    // Answers on a kept-alive connection must not wait for delayed acks.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    shop_.emplace(base_url() + "/api");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~FakeWebservice() {
    server_.stop();
    thread_.join();
  }

  FakeWebservice(const FakeWebservice&) = delete;
  FakeWebservice& operator=(const FakeWebservice&) = delete;

  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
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
  void set_recording(bool recording) {
    std::lock_guard lock(mu_);
    recording_ = recording;
  }

  std::vector<Received> requests() const {
    std::lock_guard lock(mu_);
    return received_;
  }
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
    Received received{req.method, req.target, req.headers, req.body};
    Interceptor interceptor;
    {
      std::lock_guard lock(mu_);
      if (recording_) received_.push_back(received);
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
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::int64_t> handler_ns_{0};
  std::atomic<std::size_t> request_count_{0};
  std::atomic<std::size_t> picture_downloads_{0};

  mutable std::mutex mu_;
  std::optional<FakeShop> shop_;                 // guarded by mu_; set before the server runs
  std::map<std::string, std::string> pictures_;  // guarded by mu_
  bool recording_ = true;                        // guarded by mu_
  Interceptor interceptor_;                      // guarded by mu_
  std::vector<Received> received_;               // guarded by mu_
};

}  // namespace kestrova::shops::prestashop::testing
