/*
 * Each request passes through one handler, which records it, checks the key, offers it to the
 * test's interceptor and only then runs it against the products in memory. The changes made by one
 * request are therefore seen by the next, as in a real shop. Server threads and the test thread
 * share the products, the record and the interceptor under one mutex, while the counters are
 * atomic. A test sets up products or an interceptor, points the adapter at settings(), and
 * afterwards reads products() and the recorded requests.
 */
#pragma once
// For tests and benchmarks: an IdoSell admin API (v7) served over HTTPS on
// 127.0.0.1 on the shared fake server, with its test CA. It keeps a small shop in
// memory (created products get ids from 1001 on, later searches find them
// by their producer code, the EAN), records every request, and lets a test
// answer any request itself.
//
// What it reproduces of the documented admin API:
// - the key travels in X-API-KEY; a missing or wrong key is answered 401
//   with errors {faultCode 1, "Login failure: invalid username or key"};
// - products/SKUbyBarcode takes productIndices comma-joined and answers
//   results[] of {foundByIndex, productSkuList[] of {productId (number),
//   sizeId, codeProducer, quantities[] {stockId, quantity},
//   productPrices[] {shopId, productRetailPrice, productWholesalePrice}}};
//   an index nothing has is left out;
// - POST and PUT products/products answer results.productsResults[] in the
//   order sent; an item the shop refuses carries faults[] {faultCode,
//   faultString}, and then the whole answer is 207 Multi-Status. On create,
//   a product whose external code (productSizeCodeExternal) another product
//   already has is refused with productResultDetails[0].existingCodes, the
//   documented list of {productId, sizeId, productSizeCodeExternal};
//   editing an id the shop lacks is refused per item;
// - products/stocks answers results[] with a per-product error object and
//   isErrors, 207 when any item failed;
// - a body that is not JSON, or lacks params.products (productsImages for
//   pictures), is answered 422 "Invalid data format"; an unknown path 404.
// Pictures are recorded by address; nothing is downloaded.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace kestrova::shops::idosell::testing {

// The state of one product; its id is the key in the map that holds it.
struct ShopProduct {
  // Filled from productDisplayedCode, and compared with productSizeCodeExternal when a creation is
  // tested for a duplicate.
  std::string sku{};
  std::string name{};
  std::string ean{};
  std::string producer{};
  std::string visible{};
  double retail_price = 0;                 // gross
  double wholesale_price = 0;              // as the search shows it
  std::map<std::int64_t, double> stock{};  // by stock id
  // Empty until a weight is sent, so a test can tell "not sent" from 0.
  std::optional<std::int64_t> weight{};    // grams
  std::optional<nlohmann::json> dimensions{};
  std::vector<std::string> images{};
};

// A copy of the request that outlives its handling, so a test can look at it later.
struct Received {
  std::string method;
  std::string path;    // under /api/admin/v7
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  // The marker "<absent>" keeps a missing header apart from an empty one in test output.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "<absent>" : found->second;
  }
  // Does not throw: a body that is not JSON gives a discarded value, for which is_object() is
  // false.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The answer an interceptor can give in place of the shop's own.
struct Canned {
  int status = 200;
  std::string body{};
  bool cut = false;  // the connection drops after a part of the body
};

class FakeAdminApi {
 public:
  static constexpr char kKey[] = "ido-key-5d1e";
  static constexpr char kPrefix[] = "/api/admin/v7";
  using Interceptor = std::function<std::optional<Canned>(const Received&)>;

  FakeAdminApi()
      : server_(std::make_unique<kestrova::testing::FakeHttpServer>(
            kestrova::testing::FakeHttpServer::Scheme::kHttps)) {
    // The time is summed over all requests and includes the interceptor and any wait for the
    // mutex, so a benchmark can subtract the fake's share.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      const auto started = std::chrono::steady_clock::now();
      handle(req, res);
      handler_ns_ += (std::chrono::steady_clock::now() - started).count();
    };
    server_->set_recording(false);  // this fake keeps its own record, under its path prefix
    // One route takes every method and path, so unknown paths reach handle() too and are recorded
    // before they get their 404.
    server_->route(kestrova::testing::FakeHttpServer::kAnyMethod, ".*", handler);
  }
  // The server stops before the shop it serves goes away.
  ~FakeAdminApi() { server_.reset(); }
  FakeAdminApi(const FakeAdminApi&) = delete;
  FakeAdminApi& operator=(const FakeAdminApi&) = delete;

  std::filesystem::path ca_file() const { return server_->ca_file(); }
  std::string domain() const { return fmt::format("127.0.0.1:{}", server_->port()); }
  // Platform settings that reach this shop.
  nlohmann::json settings() const { return {{"domain", domain()}, {"token", kKey}}; }

  void add_product(std::int64_t id, ShopProduct product) {
    std::lock_guard lock(mu_);
    products_[id] = std::move(product);
    // Keeps later created ids clear of this one: after id 2000 the next is 2001, while id 5 leaves
    // the counter at 1001.
    next_id_ = std::max(next_id_, id + 1);
  }
  // Returns a copy taken under the lock, so the caller can read it while requests go on.
  std::map<std::int64_t, ShopProduct> products() const {
    std::lock_guard lock(mu_);
    return products_;
  }
  // Takes effect from the next request; one already being handled keeps the copy it took.
  void set_interceptor(Interceptor interceptor) {
    std::lock_guard lock(mu_);
    interceptor_ = std::move(interceptor);
  }
  void set_recording(bool recording) {
    std::lock_guard lock(mu_);
    recording_ = recording;
  }
  std::vector<Received> requests() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  // "PUT /products/stocks" lines, in order.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    // requests() takes the lock and returns a copy. Locking here as well would deadlock, since the
    // mutex is not recursive.
    for (const auto& r : requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }
  // Counts requests even while recording is off, unlike the size of requests().
  std::size_t request_count() const { return request_count_; }
  std::chrono::nanoseconds handler_time() const {
    return std::chrono::nanoseconds(handler_ns_.load());
  }

 private:
  // The length promised for a cut answer. It must be larger than the 16 bytes at most that are
  // sent, or the answer would look complete.
  static constexpr std::size_t kCutLength = 4096;

  static Canned json_answer(int status, const nlohmann::json& body) {
    return {status, body.dump()};
  }
  static Canned fault_answer(int status, int code, const std::string& text) {
    return json_answer(status, {{"errors", {{"faultCode", code}, {"faultString", text}}}});
  }
  static nlohmann::json item_fault(const std::string& code, const std::string& text) {
    return nlohmann::json::array({{{"faultCode", code}, {"faultString", text}}});
  }

  // Ids arrive as numbers or as texts of digits: 12 and "12" both give 12. An empty text, "-3" or
  // "12a" gives nothing, and the callers treat that like an unknown product.
  static std::optional<std::int64_t> id_of(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.empty() || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
      return std::stoll(text);
    }
    return std::nullopt;
  }

  static void send(httplib::Response& res, const Canned& canned) {
    res.status = canned.status;
    if (!canned.cut) {
      res.set_content(canned.body, "application/json");
      return;
    }
    const std::string part = canned.body.substr(0, std::min<std::size_t>(canned.body.size(), 16));
    // The headers announce kCutLength bytes, the provider writes the short part and returns false,
    // and the server drops the connection. The client thus sees a transfer broken off in the body,
    // not an HTTP error.
    res.set_content_provider(kCutLength, "application/json",
                             [part](std::size_t, std::size_t, httplib::DataSink& sink) {
                               sink.write(part.data(), part.size());
                               return false;
                             });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path;
    // "/api/admin/v7/products/stocks" becomes "/products/stocks"; a path without the prefix is
    // kept whole and answered 404 further down.
    if (path.starts_with(kPrefix)) path = path.substr(std::string_view(kPrefix).size());
    Received received{req.method, path, req.target, req.headers, req.body};
    // Copied under the lock but called without it, so an interceptor may itself call products() or
    // add_product() without a deadlock.
    Interceptor interceptor;
    {
      std::lock_guard lock(mu_);
      if (recording_) received_.push_back(received);
      interceptor = interceptor_;
    }
    ++request_count_;
    // Comes before the interceptor, so a canned answer is only given to a request with the right
    // key. The refused request has been recorded and counted by now.
    if (received.header("X-API-KEY") != kKey) {
      return send(res, fault_answer(401, 1, "Login failure: invalid username or key"));
    }
    if (interceptor) {
      // An interceptor that returns nullopt passes the request on to the shop, so a test can
      // replace a single answer and leave the rest alone.
      if (auto canned = interceptor(received)) return send(res, *canned);
    }
    if (!req.path.starts_with(kPrefix)) return send(res, fault_answer(404, 404, "Not found"));
    // Held for the whole answer: each request sees and changes the shop as one step, even when
    // several arrive at once.
    std::lock_guard lock(mu_);
    send(res, answer(received, req));
  }

  // The caller must hold mu_, as this method and the ones it calls use products_ and next_id_
  // without locking.
  Canned answer(const Received& r, const httplib::Request& req) {
    if (r.method == "GET" && r.path == "/products/SKUbyBarcode") {
      return search(req.has_param("productIndices") ? req.get_param_value("productIndices") : "");
    }
    const nlohmann::json body = r.json();
    // Worked out once for the create, edit and stock requests. Pictures travel under
    // productsImages and are tested on their own below.
    const bool has_products = body.is_object() && body.contains("params") &&
                              body["params"].is_object() && body["params"].contains("products") &&
                              body["params"]["products"].is_array();
    if (r.method == "PUT" && r.path == "/products/images") {
      if (!body.is_object() || !body["params"].is_object() ||
          !body["params"]["productsImages"].is_array()) {
        return fault_answer(422, 422, "Invalid data format");
      }
      return images(body["params"]["productsImages"]);
    }
    // An unknown path is answered 404 before the body is judged, so it does not get the 422 of a
    // bad body.
    if (r.path != "/products/products" && r.path != "/products/stocks") {
      return fault_answer(404, 404, "Not found");
    }
    if (!has_products) return fault_answer(422, 422, "Invalid data format");
    const nlohmann::json& items = body["params"]["products"];
    if (r.method == "POST" && r.path == "/products/products") return create(items);
    if (r.method == "PUT" && r.path == "/products/products") return edit(items);
    if (r.method == "PUT" && r.path == "/products/stocks") return stocks(items);
    return fault_answer(404, 404, "Not found");
  }

  // Splits the list at its commas and looks each index up among the EANs. Several products may
  // share an EAN; all of them are then listed under the one index, in order of id.
  Canned search(const std::string& indices) {
    nlohmann::json results = nlohmann::json::array();
    // One pass over the shop per request, so that benchmarks measure the
    // adapter rather than this lookup.
    std::map<std::string, std::vector<std::int64_t>> ids_by_ean;
    for (const auto& [id, product] : products_) {
      if (!product.ean.empty()) ids_by_ean[product.ean].push_back(id);
    }
    std::size_t start = 0;
    // For "1,2" start goes 0, 2, 4 and the loop ends. The <= lets the last index, or an empty
    // list, have its turn; an empty index finds nothing because products without an EAN are not in
    // the map.
    while (start <= indices.size()) {
      const auto comma = indices.find(',', start);
      const std::string index =
          indices.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      start = comma == std::string::npos ? indices.size() + 1 : comma + 1;
      nlohmann::json skus = nlohmann::json::array();
      const auto found = ids_by_ean.find(index);
      for (const std::int64_t id :
           found == ids_by_ean.end() ? std::vector<std::int64_t>{} : found->second) {
        const ShopProduct& product = products_.at(id);
        nlohmann::json quantities = nlohmann::json::array();
        for (const auto& [stock_id, quantity] : product.stock) {
          quantities.push_back({{"stockId", stock_id}, {"quantity", quantity}});
        }
        skus.push_back({{"productId", id},
                        {"sizeId", "uniw"},
                        {"codeProducer", product.ean},
                        {"quantities", quantities},
                        {"productPrices",
                         {{{"shopId", 1},
                           {"productRetailPrice", product.retail_price},
                           {"productWholesalePrice", product.wholesale_price}}}}});
      }
      // An index given twice is answered twice, as each one is looked up on its own.
      if (!skus.empty()) results.push_back({{"foundByIndex", index}, {"productSkuList", skus}});
    }
    return json_answer(200, {{"results", results}});
  }

  // Takes the EAN and the stock from the sizes of an item. The fake keeps one size per product, so
  // with several sizes the last EAN sent wins.
  static void apply_sizes(ShopProduct& product, const nlohmann::json& item) {
    if (!item.contains("productSizes") || !item["productSizes"].is_array()) return;
    for (const auto& size : item["productSizes"]) {
      if (!size.is_object()) continue;
      if (size.contains("productSizeCodeProducer") && size["productSizeCodeProducer"].is_string()) {
        product.ean = size["productSizeCodeProducer"];
      }
      if (size.contains("productStocksData")) {
        for (const auto& q :
             size["productStocksData"].value("productStockQuantities", nlohmann::json::array())) {
          if (q["stockId"].is_number() && q["productSizeQuantity"].is_number()) {
            // Sets only the stock ids that were sent; the quantities of other warehouses stay.
            product.stock[q["stockId"].get<std::int64_t>()] =
                q["productSizeQuantity"].get<double>();
          }
        }
      }
    }
  }

  // Shared by create and edit. A field that is absent, or in most cases of the wrong type, leaves
  // the product as it was, which is what lets an edit send just the price.
  static void apply(ShopProduct& product, const nlohmann::json& item) {
    if (item.contains("productRetailPrice") && item["productRetailPrice"].is_number()) {
      product.retail_price = item["productRetailPrice"];
    }
    if (item.contains("producerName") && item["producerName"].is_string()) {
      product.producer = item["producerName"];
    }
    if (item.contains("productWeight") && item["productWeight"].is_number()) {
      product.weight = item["productWeight"].get<std::int64_t>();
    }
    if (item.contains("productDimensions")) product.dimensions = item["productDimensions"];
    if (item.contains("productDisplayedCode") && item["productDisplayedCode"].is_string()) {
      product.sku = item["productDisplayedCode"];
    }
    apply_sizes(product, item);
  }

  // Handles each item on its own: a refused one does not stop the others, and those accepted are
  // stored although the whole answer is 207.
  Canned create(const nlohmann::json& items) {
    nlohmann::json results = nlohmann::json::array();
    bool refused = false;
    for (const auto& item : items) {
      const std::string code = item.value("productSizeCodeExternal", std::string());
      // Also finds products stored earlier in this same request, so of two items with the same
      // code the second is refused if the first set it as its displayed code. An item without a
      // code never counts as a duplicate.
      const auto existing = std::find_if(products_.begin(), products_.end(), [&](const auto& p) {
        return !code.empty() && p.second.sku == code;
      });
      if (existing != products_.end()) {
        refused = true;
        // The id 0 marks the refused item, while existingCodes names the product that holds the
        // code, so the adapter can link to it.
        results.push_back({{"productId", 0},
                           {"faults", item_fault("1", "Product with this code already exists")},
                           {"productResultDetails",
                            {{{"existingCodes",
                               {{{"productId", existing->first},
                                 {"sizeId", "uniw"},
                                 {"productSizeCodeExternal", code}}}}}}}});
        continue;
      }
      if (!item.contains("productRetailPrice") || !item["productRetailPrice"].is_number()) {
        refused = true;
        results.push_back(
            {{"productId", 0}, {"faults", item_fault("2", "Product price is required")}});
        continue;
      }
      ShopProduct product;
      product.name = item["productNames"]["productNamesLangData"][0].value("productName", "");
      product.visible = item.value("productInVisible", "");
      apply(product, item);
      // No wholesale price is read from the item, so the new product starts with its retail price
      // as both; otherwise a search would show 0.
      product.wholesale_price = product.retail_price;
      // Taken only once the item is accepted, so refused items use up no id: the first product
      // created in a fresh shop gets 1001, the next 1002.
      const std::int64_t id = next_id_++;
      products_[id] = std::move(product);
      results.push_back({{"productId", id}, {"sizeId", "uniw"}});
    }
    return json_answer(refused ? 207 : 200, {{"results", {{"productsResults", results}}}});
  }

  Canned edit(const nlohmann::json& items) {
    nlohmann::json results = nlohmann::json::array();
    bool refused = false;
    for (const auto& item : items) {
      const auto id = id_of(item.value("productId", nlohmann::json()));
      // An id that cannot be read and an id the shop lacks both end as end(), and so get the same
      // fault.
      const auto found = id ? products_.find(*id) : products_.end();
      if (found == products_.end()) {
        refused = true;
        // Sends the id back as it came, text or number, so the caller can match the fault to its
        // item.
        results.push_back({{"productId", item.value("productId", nlohmann::json())},
                           {"faults", item_fault("4", "Incorrect product ID sent")}});
        continue;
      }
      apply(found->second, item);
      results.push_back({{"productId", *id}});
    }
    return json_answer(refused ? 207 : 200, {{"results", {{"productsResults", results}}}});
  }

  Canned stocks(const nlohmann::json& items) {
    nlohmann::json results = nlohmann::json::array();
    bool refused = false;
    for (const auto& item : items) {
      const nlohmann::json ident = item.value("ident", nlohmann::json::object());
      const auto id = id_of(ident.value("identValue", nlohmann::json()));
      const auto found = id ? products_.find(*id) : products_.end();
      if (found == products_.end()) {
        refused = true;
        results.push_back(
            {{"ident", ident},
             {"error", {{"faultCode", 4}, {"faultString", "Incorrect product ID sent"}}}});
        continue;
      }
      for (const auto& size : item.value("sizes", nlohmann::json::array())) {
        for (const auto& stock : size["quantity"].value("stocks", nlohmann::json::array())) {
          const auto stock_id = id_of(stock.value("stock_id", nlohmann::json()));
          const auto& operation = stock["quantity_operation"];
          // Only the operation "set" changes the stock, and it replaces the quantity rather than
          // adding to it. The stock id may be a number or a text of digits.
          if (stock_id && operation.value("operation", "") == "set" &&
              operation["quantity"].is_number()) {
            found->second.stock[*stock_id] = operation["quantity"].get<double>();
          }
        }
      }
      // A success carries an error object too, with faultCode 0, so the adapter has to read the
      // code and not just test whether the object is there.
      results.push_back({{"ident", ident}, {"error", {{"faultCode", 0}, {"faultString", ""}}}});
    }
    // isErrors agrees with the status: both report a problem as soon as one item was refused, even
    // if the others were applied.
    return json_answer(refused ? 207 : 200, {{"results", results}, {"isErrors", refused}});
  }

  Canned images(const nlohmann::json& items) {
    nlohmann::json results = nlohmann::json::array();
    bool refused = false;
    for (const auto& item : items) {
      const nlohmann::json ident = item.value("productIdent", nlohmann::json::object());
      const auto id = id_of(ident.value("identValue", nlohmann::json()));
      const auto found = id ? products_.find(*id) : products_.end();
      if (found == products_.end()) {
        refused = true;
        results.push_back(
            {{"productIdent", ident}, {"faults", item_fault("4", "Incorrect product ID sent")}});
        continue;
      }
      // The pictures sent replace the old ones; an item without productImages leaves the product
      // with none.
      found->second.images.clear();
      for (const auto& image : item.value("productImages", nlohmann::json::array())) {
        found->second.images.push_back(image.value("productImageSource", ""));
      }
      results.push_back({{"productIdent", ident}});
    }
    return json_answer(refused ? 207 : 200, {{"results", {{"productsImagesResults", results}}}});
  }

  // Members are destroyed in reverse order, so this first one would go last, after the products
  // and the mutex its handler uses. That is why the destructor resets it by hand.
  std::unique_ptr<kestrova::testing::FakeHttpServer> server_;
  // Changed by the server's threads outside the lock, hence atomic, like the request count.
  std::atomic<std::int64_t> handler_ns_{0};
  std::atomic<std::size_t> request_count_{0};

  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::map<std::int64_t, ShopProduct> products_;  // guarded by mu_
  std::int64_t next_id_ = 1001;                   // guarded by mu_
  bool recording_ = true;                         // guarded by mu_
  Interceptor interceptor_;                       // guarded by mu_
  std::vector<Received> received_;                // guarded by mu_
};

}  // namespace kestrova::shops::idosell::testing
