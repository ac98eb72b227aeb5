#pragma once
// For the handler tests: the run routes over real HTTP on 127.0.0.1, backed
// by a fresh catalogue, with recording fakes for the executor and scheduler.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/background_tasks.h"
#include "api/handlers/run_routes.h"
#include "api/router.h"
#include "api/testing/answer.h"
#include "api/testing/test_http_server.h"
#include "catalogue/record_ops.h"
#include "catalogue/run_state.h"
#include "catalogue/testing/temp_catalogue.h"
#include "engine/stop_signal.h"

namespace kestrova::api::testing {

// Calls of one fake, and a gate that holds them until opened.
class FakeCalls {
 public:
  Status call(std::int32_t id) {
    std::unique_lock lock(mu_);
    ids_.push_back(id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return result_;
  }
  // What the following calls answer.
  void set_result(Status result) {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
  }
  void hold() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (briefly) until `count` calls have arrived.
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ids_.size() >= count; });
  }
  std::vector<std::int32_t> ids() const {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::int32_t> ids_;  // guarded by mu_
  bool open_ = true;               // guarded by mu_
  Status result_;                  // guarded by mu_
};

class RunWorld {
 public:
  explicit RunWorld(std::string update_url = "http://127.0.0.1:1",
                    std::filesystem::path ca_file = {},
                    handlers::VersionFetchLimits version_limits = {})
      : update_server_url(std::move(update_url)),
        tls_ca_file(std::move(ca_file)),
        version_fetch(version_limits) {
    api_.emplace();
    handlers::register_run_routes(*api_, deps());
    router_.mount("/api", std::move(*api_));
    server_.emplace(router_);
  }
  ~RunWorld() {
    server_.reset();
    // Tasks borrow the catalogue; none may outlive it.
    EXPECT_TRUE(tasks.wait_idle(std::chrono::seconds(5)));
  }

  handlers::RunRouteDeps deps() {
    return handlers::RunRouteDeps{
        .db = *catalogue.db,
        .tasks = tasks,
        .stop_signal = stop_signal,
        .log = catalogue.log,
        // The claim ends when the fake returns, as the executor ends it.
        .execute =
            [this](engine::RunClaim run, engine::RunOptions options) {
              {
                std::lock_guard lock(options_mu);
                run_options.push_back(options);
              }
              return executed.call(run.integration_id());
            },
        .preview = [this](engine::RunClaim run) -> Result<engine::SyncPreview> {
          const std::int32_t id = run.integration_id();
          std::lock_guard lock(options_mu);
          preview_statuses.push_back(db().run([&](catalogue::Conn& conn) {
                                           return catalogue::read_integration_status(conn, id);
                                         })
                                         .value_or("?"));
          return preview_answer;
        },
        .forced_fetch = [this](std::int32_t id) { return fetched.call(id); },
        .refresh_schedule = [this](std::int32_t id) { return refreshed.call(id); },
        .remove_schedule = [this](std::int32_t id) { (void)removed.call(id); },
        .next_run =
            [this](std::int32_t id) -> std::optional<std::chrono::system_clock::time_point> {
          std::lock_guard lock(next_runs_mu);
          auto found = next_runs.find(id);
          if (found == next_runs.end()) return std::nullopt;
          return found->second;
        },
        .update_server_url = update_server_url,
        .tls_ca_file = tls_ca_file,
        .version_fetch = version_fetch,
    };
  }

  Answer send(const std::string& method, const std::string& path, const std::string& body = "") {
    auto client = server_->client();
    httplib::Result result = method == "GET"      ? client->Get(path)
                             : method == "DELETE" ? client->Delete(path)
                                                  : client->Post(path, body, "application/json");
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }
  Answer get(const std::string& path) { return send("GET", path); }
  Answer post(const std::string& path, const std::string& body = "") {
    return send("POST", path, body);
  }
  Answer del(const std::string& path) { return send("DELETE", path); }

  catalogue::Db& db() { return *catalogue.db; }

  // Rows for the tests to stand on.
  std::int32_t add_wholesaler(std::string name, std::string type = "aw_narzedzia_xml",
                              std::optional<std::string> config = std::nullopt) {
    catalogue::Wholesaler row{
        .name = std::move(name), .type = std::move(type), .config = std::move(config)};
    return must(catalogue::insert(db(), row));
  }
  std::int32_t add_platform(std::string name = "shop", std::optional<std::string> config = "{}") {
    catalogue::Platform row{
        .name = std::move(name), .type = "ido-sell", .config = std::move(config)};
    return must(catalogue::insert(db(), row));
  }
  std::int32_t add_integration(std::int32_t wholesaler_id, std::int32_t platform_id,
                               std::string status = "idle") {
    catalogue::Integration row{.name = "sync",
                               .wholesaler_id = wholesaler_id,
                               .platform_id = platform_id,
                               .is_enabled = true,
                               .status = std::move(status),
                               .config = "{}"};
    return must(catalogue::insert(db(), row));
  }
  std::int32_t add_product(catalogue::Product row) { return must(catalogue::insert(db(), row)); }
  std::int32_t add_mapping(catalogue::IntegrationProduct row) {
    return must(catalogue::insert(db(), row));
  }

  // Runs SQL that shapes a row the way older versions or other writers left
  // it (NULL columns, chosen times).
  void exec(const std::string& sql) {
    auto done = db().run([&](catalogue::Conn& conn) { return conn.exec(sql); });
    ASSERT_TRUE(done) << done.error().message();
  }
  std::int64_t count(const std::string& sql) {
    auto n = db().run([&](catalogue::Conn& conn) { return conn.query_value<std::int64_t>(sql); });
    EXPECT_TRUE(n) << n.error().message();
    return n.value_or(-1);
  }

  template <typename T>
  static T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message());
    return *result;
  }

  catalogue::testing::TempCatalogue catalogue;
  BackgroundTasks tasks;
  engine::StopSignal stop_signal;
  FakeCalls executed;
  FakeCalls fetched;
  FakeCalls refreshed;
  FakeCalls removed;
  // The options each execute call was given, and what a preview answers
  // (with the status the row had while it ran).
  std::mutex options_mu;
  std::vector<engine::RunOptions> run_options;                         // guarded by options_mu
  Result<engine::SyncPreview> preview_answer = engine::SyncPreview{};  // guarded by options_mu
  std::vector<std::string> preview_statuses;                           // guarded by options_mu
  // What the fake scheduler answers for an integration's next run.
  std::mutex next_runs_mu;
  std::map<std::int32_t, std::chrono::system_clock::time_point>
      next_runs;  // guarded by next_runs_mu

 private:
  std::string update_server_url;
  std::filesystem::path tls_ca_file;
  handlers::VersionFetchLimits version_fetch;
  std::optional<Router> api_;
  Router router_;
  std::optional<TestHttpServer> server_;
};

}  // namespace kestrova::api::testing
