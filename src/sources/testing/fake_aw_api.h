#pragma once
// For tests: a stand-in for the AW Narzędzia REST API on 127.0.0.1. Each
// account (token) has its own pages per collection; every request is
// recorded with its query and headers.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sources/testing/local_server.h"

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
  FakeAwApi()
      : server_([this](httplib::Server& s) {
          s.Get(R"((.*)/v2/(products|prices|inventories))",
                [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        }) {}

  ~FakeAwApi() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    seen_.notify_all();
  }

  std::string base_url() const { return server_.base_url(); }

  // The pages of one collection ("products", "prices", "inventories") for
  // one token. A collection without pages answers one empty last page.
  void set(const std::string& token, const std::string& collection, PageSource source) {
    std::lock_guard lock(mu_);
    sources_[{token, collection}] = std::move(source);
  }

  std::vector<ReceivedRequest> received() const {
    std::lock_guard lock(mu_);
    return received_;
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
  static std::optional<std::string> header(const httplib::Request& req, const std::string& name) {
    if (!req.has_header(name.c_str())) return std::nullopt;
    return req.get_header_value(name.c_str());
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest r{
        .path = req.path,
        .collection = req.matches[2],
        .page = req.has_param("page") ? std::atoi(req.get_param_value("page").c_str()) : 0,
        .limit = req.get_param_value("limit"),
        .updated_after = std::nullopt,
        .token = header(req, "x-access-token"),
        .content_type = header(req, "Content-Type")};
    if (req.has_param("updatedAfter")) r.updated_after = req.get_param_value("updatedAfter");
    const std::string token = r.token.value_or("");
    PageSource source;
    {
      std::unique_lock lock(mu_);
      received_.push_back(r);
      seen_.notify_all();
      if (const auto hold = holds_.find(token); hold != holds_.end()) {
        const std::string other = hold->second;
        holds_.erase(hold);
        seen_.wait_for(lock, std::chrono::seconds(1), [&] {
          for (const auto& earlier : received_) {
            if (earlier.token == other) return true;
          }
          return false;
        });
      }
      if (const auto found = sources_.find({token, r.collection}); found != sources_.end()) {
        source = found->second;
      }
    }
    const Reply reply =
        source ? source(r.page) : Reply{.body = page_body(nlohmann::json::array(), false, r.page)};
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.held) {
      std::unique_lock lock(mu_);
      seen_.wait(lock, [this] { return released_; });
      return;
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  }

  mutable std::mutex mu_;
  std::condition_variable seen_;
  std::map<std::pair<std::string, std::string>, PageSource> sources_;  // guarded by mu_
  std::map<std::string, std::string> holds_;                           // guarded by mu_
  std::vector<ReceivedRequest> received_;                              // guarded by mu_
  bool released_ = false;                                              // guarded by mu_
  LocalServer server_;
};

}  // namespace kestrova::sources::testing
