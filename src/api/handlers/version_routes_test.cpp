#include "api/handlers/version_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "api/handlers/test_config_api.h"
#include "api/handlers/test_run_world.h"
#include "support/stalling_server.h"

namespace kestrova::api::handlers {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RunWorld;
using StallingServer = kestrova::testing::StallingServer;

const std::filesystem::path kTlsFixtures =
    std::filesystem::path(__FILE__).parent_path() / "../../../tests/fixtures/tls";

// The update server: answers the version document with the status and body
// the test sets, and records the paths asked for.
class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
      : server_(std::move(server)) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      paths_.push_back(req.path);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeUpdateServer() {
    server_->stop();
    thread_.join();
  }

  std::string url(std::string scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }
  // What the following requests are answered.
  void answer_with(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> paths_;  // guarded by mu_
  int status_ = 200;                // guarded by mu_
  std::string body_;                // guarded by mu_
};

TEST(VersionRoutesTest, PassesTheDocumentThroughOrNamesTheStageThatFailed) {
  FakeUpdateServer update;
  RunWorld world(update.url() + "/");
  const struct {
    int status;
    std::string body;
    int answer_status;
    std::string answer;
  } cases[] = {
      {200,
       R"({"version":"2.3.0","size":1048576,"fileName":"k.msi","date":"2025-03-14",)"
       R"("downloadUrl":"https://x/k.msi?a=1&b=<2>","extra":{"z":[1.50,null,true],"a":1e21}})",
       200,
       R"({"date":"2025-03-14","downloadUrl":"https://x/k.msi?a=1\u0026b=\u003c2\u003e",)"
       R"("extra":{"a":1e+21,"z":[1.5,null,true]},"fileName":"k.msi","size":1048576,)"
       R"("version":"2.3.0"})"
       "\n"},
      {200, " [1, \"two\"] ", 200, "[1,\"two\"]\n"},
      {500, R"({"version":"2.3.0"})", 500,
       error_body("fetch_error", "Remote server returned error")},
      {404, "not found", 500, error_body("fetch_error", "Remote server returned error")},
      {200, "<html>maintenance</html>", 500,
       error_body("parse_error", "Failed to parse version data")},
      {200, "", 500, error_body("parse_error", "Failed to parse version data")},
      {200, R"({"version":"2.3.0"} trailing)", 500,
       error_body("parse_error", "Failed to parse version data")},
      {200, R"({"size":1e400})", 500, error_body("parse_error", "Failed to parse version data")},
  };
  for (const auto& c : cases) {
    update.answer_with(c.status, c.body);
    auto answer = world.get("/api/version");
    EXPECT_EQ(answer.status, c.answer_status) << c.body;
    EXPECT_EQ(answer.content_type, "application/json") << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  for (const auto& path : update.paths()) EXPECT_EQ(path, "/kestrova/version.json");
}

TEST(VersionRoutesTest, AnUnreachableServerIsAFetchError) {
  RunWorld world("http://127.0.0.1:1");
  auto answer = world.get("/api/version");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, error_body("fetch_error", "Failed to fetch version"));
}

TEST(VersionRoutesTest, AServerThatStallsIsAFetchErrorOnceItsLimitPasses) {
  const struct {
    const char* label;
    StallingServer::Mode mode;
    VersionFetchLimits limits;
  } cases[] = {
      {"connected, never answers",
       StallingServer::Mode::kNeverAnswers,
       {.connect_timeout = 60s, .timeout = 300ms}},
      {"never connects",
       StallingServer::Mode::kNeverAccepts,
       {.connect_timeout = 300ms, .timeout = 60s}},
  };
  for (const auto& c : cases) {
    StallingServer update(c.mode);
    RunWorld world(update.url(), {}, c.limits);
    // The test client gives up after 5 s, long before the other limit.
    auto answer = world.get("/api/version");
    EXPECT_EQ(answer.status, 500) << c.label;
    EXPECT_EQ(answer.body, error_body("fetch_error", "Failed to fetch version")) << c.label;
  }
}

TEST(VersionRoutesTest, CallsBeyondTheCapFailAtOnceAndOtherRoutesKeepTheirWorkers) {
  StallingServer update;
  // The test server runs 4 handler threads; more calls than that arrive.
  constexpr std::size_t kCap = 2;
  constexpr std::size_t kCalls = 10;
  RunWorld world(update.url(), {},
                 {.connect_timeout = 60s, .timeout = 60s, .max_concurrent = kCap});

  std::vector<std::future<Answer>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return world.get("/api/version"); }));
  }
  ASSERT_TRUE(update.wait_for_connections(kCap, 5s));
  // The calls over the cap are answered without a word to the server.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t answered = 0;
  while (answered < kCalls - kCap && std::chrono::steady_clock::now() < deadline) {
    answered = 0;
    for (auto& call : calls) answered += call.wait_for(10ms) == std::future_status::ready;
  }
  EXPECT_EQ(answered, kCalls - kCap);

  // Answered while the capped calls still hang on the server.
  auto logs = world.get("/api/logs");
  EXPECT_EQ(logs.status, 200);
  EXPECT_EQ(update.connections(), kCap);

  update.release();
  for (auto& call : calls) {
    auto answer = call.get();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, error_body("fetch_error", "Failed to fetch version"));
  }
  // Slots come back: the next call reaches the server again.
  EXPECT_EQ(world.get("/api/version").status, 500);
  EXPECT_EQ(update.connections(), kCap + 1);
}

TEST(VersionRoutesTest, TheExtraCertificateBundleIsTrusted) {
  const auto cert = (kTlsFixtures / "server.pem").string();
  const auto key = (kTlsFixtures / "server.key").string();
  FakeUpdateServer update(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
  update.answer_with(200, R"({"version":"1.0.0"})");

  RunWorld trusting(update.url("https"), kTlsFixtures / "ca.pem");
  EXPECT_EQ(trusting.get("/api/version").body, "{\"version\":\"1.0.0\"}\n");

  RunWorld system_only(update.url("https"));
  EXPECT_EQ(system_only.get("/api/version").body,
            error_body("fetch_error", "Failed to fetch version"));
}

}  // namespace
}  // namespace kestrova::api::handlers
