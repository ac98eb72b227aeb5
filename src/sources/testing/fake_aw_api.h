#pragma once
// For tests: a stand-in for the AW Narzędzia REST API on 127.0.0.1, on the
// shared fake server. Each account (token) has its own pages per
// collection; every request is recorded with its query and headers.

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_http_server.h"

namespace kestrova::sources::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool held = false;  // never answered while the fake lives
};

struct ReceivedRequest {
  std::string path;  // with any base prefix, without the query
  std::string collection;
  int page = 0;
  std::string limit;
  std::optional<std::string> updated_after;
  std::optional<std::string> token;
  std::optional<std::string> content_type;
};

// Page number -> answer.
using PageSource = std::function<Reply(int page)>;

// {"data": items, "meta": {...}} with the meta members the API sends.
inline std::string page_body(const nlohmann::json& items, bool has_next_page, int page = 1,
                             int total_pages = 1) {
  return nlohmann::json{{"data", items},
                        {"meta",
                         {{"page", page},
                          {"count", items.size()},
                          {"totalItems", items.size()},
                          {"totalPages", total_pages},
                          {"hasPreviousPage", page > 1},
                          {"hasNextPage", has_next_page}}}}
      .dump();
}

inline nlohmann::json product_json(const std::string& id, const std::string& title = "",
                                   nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json product = {{"title", title.empty() ? "Product " + id : title},
                            {"mpn", "MPN-" + id}};
  product.update(extra);
  return {{"productId", id}, {"updatedAt", "2025-03-01T10:00:00Z"}, {"product", product}};
}

inline nlohmann::json price_json(const std::string& id, double net,
                                 const std::string& currency = "PLN") {
  return {{"productId", id},
          {"updatedAt", "2025-03-01T10:00:00Z"},
          {"price", {{"netPrice", net}, {"currency", currency}, {"isPromo", false}}}};
}

inline nlohmann::json inventory_json(const std::string& id, nlohmann::json quantity) {
  return {{"productId", id},
          {"updatedAt", "2025-03-01T10:00:00Z"},
          {"inventory", {{"quantity", quantity}}}};
}

// Pages in order; pages past the end are empty last pages.
inline PageSource pages(std::vector<Reply> replies) {
  return [replies = std::move(replies)](int page) {
    if (page >= 1 && static_cast<std::size_t>(page) <= replies.size()) return replies[page - 1];
    return Reply{.body = page_body(nlohmann::json::array(), false, page)};
  };
}

class FakeAwApi {
 public:
  FakeAwApi() {
    server_.route("GET", kApiPath, [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, res);
    });
  }

  std::string base_url() const { return server_.base_url(); }

  // The pages of one collection ("products", "prices", "inventories") for
  // one token. A collection without pages answers one empty last page.
  void set(const std::string& token, const std::string& collection, PageSource source) {
    std::lock_guard lock(mu_);
    sources_[{token, collection}] = std::move(source);
  }

  // The requests to the API's collections, in arrival order.
  std::vector<ReceivedRequest> received() const {
    std::vector<ReceivedRequest> out;
    for (const auto& request : server_.requests()) {
      if (auto api_request = to_api_request(request)) out.push_back(std::move(*api_request));
    }
    return out;
  }
  // "products:1", "prices:1", ... in arrival order, for one token.
  std::vector<std::string> pages_asked(const std::string& token) const {
    std::vector<std::string> out;
    for (const auto& r : received()) {
      if (r.token == token) out.push_back(r.collection + ":" + std::to_string(r.page));
    }
    return out;
  }

  // Holds the first request with `token` until a request with `other` has
  // arrived (or a second has passed), so that two fetches overlap.
  void hold_until_seen(const std::string& token, const std::string& other) {
    std::lock_guard lock(mu_);
    holds_[token] = other;
  }

 private:
  static constexpr char kApiPath[] = R"((.*)/v2/(products|prices|inventories))";
  static constexpr char kTokenHeader[] = "x-access-token";

  static std::optional<std::string> header(const kestrova::testing::RecordedRequest& request,
                                           const std::string& name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.header(name);
  }

  static std::optional<ReceivedRequest> to_api_request(
      const kestrova::testing::RecordedRequest& request) {
    static const std::regex kApiPathExpression(kApiPath);
    std::smatch match;
    if (!std::regex_match(request.path, match, kApiPathExpression)) return std::nullopt;
    const std::optional<std::string> page = request.param("page");
    return ReceivedRequest{.path = request.path,
                           .collection = match[2],
                           .page = page ? std::atoi(page->c_str()) : 0,
                           .limit = request.param("limit").value_or(""),
                           .updated_after = request.param("updatedAfter"),
                           .token = header(request, kTokenHeader),
                           .content_type = header(request, "Content-Type")};
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    const std::string collection = req.matches[2];
    const int page = req.has_param("page") ? std::atoi(req.get_param_value("page").c_str()) : 0;
    const std::string token = req.get_header_value(kTokenHeader);
    std::optional<std::string> other;
    PageSource source;
    {
      std::lock_guard lock(mu_);
      if (const auto hold = holds_.find(token); hold != holds_.end()) {
        other = hold->second;
        holds_.erase(hold);
      }
      if (const auto found = sources_.find({token, collection}); found != sources_.end()) {
        source = found->second;
      }
    }
    if (other) {
      server_.wait_for(
          [&](const std::vector<kestrova::testing::RecordedRequest>& requests) {
            for (const auto& earlier : requests) {
              if (header(earlier, kTokenHeader) == *other) return true;
            }
            return false;
          },
          std::chrono::seconds(1));
    }
    const Reply reply =
        source ? source(page) : Reply{.body = page_body(nlohmann::json::array(), false, page)};
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.held) return server_.hold();
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  }

  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, PageSource> sources_;  // guarded by mu_
  std::map<std::string, std::string> holds_;                           // guarded by mu_
  // Last, so that it stops (and its handlers end) before the members above go.
  kestrova::testing::FakeHttpServer server_;
};

}  // namespace kestrova::sources::testing
