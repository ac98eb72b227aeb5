#include "api/handlers/version_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>

#include "api/testing/config_api.h"
#include "api/testing/run_world.h"
#include "support/fake_http_server.h"
#include "support/stalling_server.h"

namespace kestrova::api::handlers {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::RunWorld;
using StallingServer = kestrova::testing::StallingServer;
using testing::error_body;
using FakeHttpServer = kestrova::testing::FakeHttpServer;

// The update server: answers the version document with the status and body
// the test sets, and records the paths asked for.
class FakeUpdateServer {
 public:
  explicit FakeUpdateServer(FakeHttpServer::Scheme scheme = FakeHttpServer::Scheme::kHttp)
      : server_(scheme) {
    answer(200, "");
  }

  // From now on every request gets this answer.
  void answer(int status, std::string body) {
    server_.route(
        "GET", ".*",
        [status, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
          res.status = status;
          res.set_content(body, "application/json");
        });
  }

  std::string url() const { return server_.base_url(); }
  std::filesystem::path ca_file() const { return server_.ca_file(); }
  std::vector<std::string> paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }

 private:
  FakeHttpServer server_;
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
    update.answer(c.status, c.body);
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
  FakeUpdateServer update(FakeHttpServer::Scheme::kHttps);
  update.answer(200, R"({"version":"1.0.0"})");

  RunWorld trusting(update.url(), update.ca_file());
  EXPECT_EQ(trusting.get("/api/version").body, "{\"version\":\"1.0.0\"}\n");

  RunWorld system_only(update.url());
  EXPECT_EQ(system_only.get("/api/version").body,
            error_body("fetch_error", "Failed to fetch version"));
}

}  // namespace
}  // namespace kestrova::api::handlers
