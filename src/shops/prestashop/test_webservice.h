#pragma once
// For tests and benchmarks: a PrestaShop webservice on 127.0.0.1. It checks
// basic authentication (the key as user name, empty password), records every
// request, and keeps a small shop: products found by EAN or reference,
// created from product documents, and a warehouse list. Searches answer XML,
// or JSON once json_searches is set, as SearchProductsByEan reads them.
// A test can answer any request itself through an interceptor.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <pugixml.hpp>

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

// An answer chosen by a test.
struct Canned {
  int status = 200;
  std::string body{};
  // The connection is dropped after the headers and a few body bytes.
  bool cut = false;
};

class FakeWebservice {
 public:
  static constexpr char kKey[] = "WSKEY-7f3a9c";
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
    server_.Delete(".*", handler);
    // Answers on a kept-alive connection must not wait for delayed acks.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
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

  void add_product(std::int64_t id, const std::string& reference, const std::string& ean) {
    std::lock_guard lock(mu_);
    store(id, reference, ean);
  }
  void set_warehouses(std::vector<std::int64_t> ids) {
    std::lock_guard lock(mu_);
    warehouses_ = std::move(ids);
  }
  void set_json_searches(bool json) {
    std::lock_guard lock(mu_);
    json_searches_ = json;
  }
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
  std::size_t request_count() const { return request_count_; }
  // Time spent inside the handlers, summed over all requests.
  std::chrono::nanoseconds handler_time() const { return std::chrono::nanoseconds(handler_ns_.load()); }

 private:
  static constexpr std::int64_t kFirstNewId = 100;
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
    if (!canned.cut) {
      res.set_content(canned.body, "application/xml");
      return;
    }
    res.set_content_provider(kCutAnswerLength, "application/xml",
                             [](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write("<prestashop>", 12);
                               return false;
                             });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Received received{req.method, req.target, req.headers, req.body};
    ++request_count_;
    Interceptor interceptor;
    {
      std::lock_guard lock(mu_);
      if (recording_) received_.push_back(received);
      interceptor = interceptor_;
    }
    if (received.header("Authorization") != expected_authorization()) {
      return answer(res, {401, "<prestashop><errors><error><message>Unauthorized</message></error></errors></prestashop>"});
    }
    if (interceptor) {
      if (auto canned = interceptor(received)) return answer(res, *canned);
    }
    answer(res, shop_answer(req));
  }

  Canned shop_answer(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    if (req.method == "GET" && req.path == "/api/warehouses") return warehouse_listing();
    if (req.method == "GET" && req.path == "/api/products") {
      if (req.has_param("filter[ean13]")) return search(by_ean_, req.get_param_value("filter[ean13]"));
      return search(by_reference_, req.get_param_value("filter[reference]"));
    }
    if (req.method == "POST" && req.path == "/api/products") return create(req.body);
    if (req.method == "PUT" && req.path.starts_with("/api/products/")) {
      const std::string id = req.path.substr(std::string("/api/products/").size());
      if (ids_.contains(std::atoll(id.c_str()))) return {200, req.body};
      return {404, "<prestashop><errors><error><message>no such product</message></error></errors></prestashop>"};
    }
    if (req.method == "POST" && req.path == "/api/stock_movements") {
      return {201, "<prestashop><stock_movement><id>1</id></stock_movement></prestashop>"};
    }
    if (req.method == "POST" && req.path == "/api/images/products") return {200, "<prestashop/>"};
    return {404, "<prestashop><errors><error><message>unknown resource</message></error></errors></prestashop>"};
  }

  Canned warehouse_listing() const {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop><warehouses>";
    for (const auto id : warehouses_) body += fmt::format("<warehouse><id><![CDATA[{}]]></id></warehouse>", id);
    return {200, body + "</warehouses></prestashop>"};
  }

  void store(std::int64_t id, const std::string& reference, const std::string& ean) {
    ids_.insert(id);
    by_reference_[reference].push_back(id);
    by_ean_[ean].push_back(id);
  }

  Canned search(const std::map<std::string, std::vector<std::int64_t>>& index,
                const std::string& value) const {
    const auto found = index.find(value);
    const std::vector<std::int64_t> ids = found == index.end() ? std::vector<std::int64_t>{} : found->second;
    if (json_searches_) {
      if (ids.empty()) return {200, "[]"};
      nlohmann::json listed = nlohmann::json::array();
      for (const auto id : ids) {
        listed.push_back({{"id", id}, {"stocks", {{{"id_warehouse", 4}, {"quantity", 3}}}}});
      }
      return {200, nlohmann::json{{"products", listed}}.dump()};
    }
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop><products>";
    for (const auto id : ids) body += fmt::format("<product><id><![CDATA[{}]]></id></product>", id);
    return {200, body + "</products></prestashop>"};
  }

  Canned create(const std::string& document) {
    pugi::xml_document parsed;
    if (!parsed.load_string(document.c_str())) {
      return {400, "<prestashop><errors><error><message>bad XML</message></error></errors></prestashop>"};
    }
    const pugi::xml_node product = parsed.child("prestashop").child("product");
    const std::int64_t id = next_id_++;
    store(id, product.child_value("reference"), product.child_value("ean13"));
    return {201, fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop><product>"
                             "<id><![CDATA[{}]]></id><reference><![CDATA[{}]]></reference>"
                             "</product></prestashop>",
                             id, product.child_value("reference"))};
  }

  const std::string key_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::int64_t> handler_ns_{0};
  std::atomic<std::size_t> request_count_{0};

  mutable std::mutex mu_;
  std::set<std::int64_t> ids_;                                        // guarded by mu_
  std::map<std::string, std::vector<std::int64_t>> by_reference_;     // guarded by mu_
  std::map<std::string, std::vector<std::int64_t>> by_ean_;           // guarded by mu_
  std::vector<std::int64_t> warehouses_;          // guarded by mu_
  std::int64_t next_id_ = kFirstNewId;            // guarded by mu_
  bool json_searches_ = false;                    // guarded by mu_
  bool recording_ = true;                         // guarded by mu_
  Interceptor interceptor_;                       // guarded by mu_
  std::vector<Received> received_;                // guarded by mu_
};

}  // namespace kestrova::shops::prestashop::testing
