#include "api/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <regex>
#include <stdexcept>

#include "api/json_response.h"
#include "api/testing/test_http_server.h"
#include "api/text_response.h"

namespace kestrova::api {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TestHttpServer;

// The full chain over a small route table, with the process log captured.
class MiddlewareTest : public ::testing::Test {
 protected:
  MiddlewareTest() {
    EXPECT_TRUE(install_request_steps(router_, log_));
    Router api;
    api.handle("GET", "/ok", [](Request& request, Response& response) {
      write_plain_text(response, 200, "peer " + request.peer + " id " + request.request_id);
    });
    api.handle("GET", "/silent", [](Request&, Response&) {});
    api.handle("POST", "/post-only", [](Request&, Response& response) { response.status = 201; });
    api.handle("GET", "/throw", [](Request&, Response& response) {
      response.status = 200;
      response.headers.set("Content-Type", "application/json");
      response.body = "half";
      throw std::runtime_error("handler broke");
    });
    router_.mount("/api", std::move(api));
    router_.set_catch_all(
        [](Request&, Response& response) { write_plain_text(response, 200, "static"); });
  }

  std::vector<std::string> log_lines() const { return sink_->messages(); }

  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  Router router_;
};

void expect_cors(const httplib::Response& response, const std::string& what) {
  EXPECT_EQ(response.get_header_value("Access-Control-Allow-Origin"), "*") << what;
  EXPECT_EQ(response.get_header_value("Access-Control-Allow-Methods"),
            "GET, POST, PUT, DELETE, OPTIONS")
      << what;
  EXPECT_EQ(response.get_header_value("Access-Control-Allow-Headers"),
            "Content-Type, Authorization")
      << what;
  EXPECT_EQ(response.get_header_value("Access-Control-Max-Age"), "3600") << what;
}

TEST_F(MiddlewareTest, EveryAnswerCarriesCorsAndOptionsStopsBeforeLoggingAndRouting) {
  TestHttpServer test(router_);
  auto client = test.client();
  struct Case {
    std::string method;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/ok", 200},        {"GET", "/api/missing", 404},
      {"GET", "/api/post-only", 405}, {"GET", "/console/route", 200},
      {"OPTIONS", "/api/ok", 204},    {"OPTIONS", "/api/missing", 204},
      {"OPTIONS", "/anything", 204},
  };
  ::testing::internal::CaptureStderr();
  auto failed = client->Get("/api/throw");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  expect_cors(*failed, "500 after a throw");

  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.path;
    auto answer = client->send(request);
    ASSERT_TRUE(answer) << c.method << " " << c.path;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.path;
    expect_cors(*answer, c.method + " " + c.path);
    if (c.method == "OPTIONS") {
      EXPECT_THAT(answer->body, IsEmpty());
    }
  }
  for (const auto& line : log_lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("[OPTIONS]")));
  EXPECT_EQ(log_lines().size(), 4u);
}

TEST_F(MiddlewareTest, WritesOneLogLinePerRequestWithStatusAndDuration) {
  TestHttpServer test(router_);
  auto client = test.client();
  ASSERT_TRUE(client->Get("/api/ok?page=2&x=%41"));
  ASSERT_TRUE(client->Get("/api/silent"));
  ASSERT_TRUE(client->Get("/api/nope"));

  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  const std::string peer = R"(127\.0\.0\.1:\d+)";
  const std::string duration = R"(\d+(\.\d+)?(ns|µs|ms|s))";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[GET\] /api/ok\?page=2&x=%41 )" + peer +
                                                    " - Status: 200 - Duration: " + duration)))
      << lines[0];
  // A handler that answers nothing is logged with status 0.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[GET\] /api/silent )" + peer +
                                                    " - Status: 0 - Duration: " + duration)))
      << lines[1];
  EXPECT_THAT(lines[2], HasSubstr(" - Status: 404 - "));
}

TEST_F(MiddlewareTest, RecoversFromAThrowingHandlerWithoutALogLine) {
  TestHttpServer test(router_);
  auto client = test.client();

  ::testing::internal::CaptureStderr();
  auto failed = client->Get("/api/throw");
  std::string reported = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_THAT(failed->body, IsEmpty());
  EXPECT_FALSE(failed->has_header("Content-Type"));
  EXPECT_THAT(reported, HasSubstr("handler broke"));
  EXPECT_THAT(log_lines(), IsEmpty());

  auto next = client->Get("/api/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(MiddlewareTest, TakesThePeerFromTheFirstValidProxyHeader) {
  TestHttpServer test(router_);
  auto client = test.client();
  struct Case {
    httplib::Headers headers;
    std::string peer;  // "" for the connection's own address
  };
  const Case cases[] = {
      {{{"True-Client-IP", "203.0.113.7"}, {"X-Real-IP", "198.51.100.1"}}, "203.0.113.7"},
      {{{"True-Client-IP", "not-an-ip"}, {"X-Real-IP", "198.51.100.1"}}, "198.51.100.1"},
      {{{"X-Forwarded-For", "192.0.2.4, 10.0.0.1"}}, "192.0.2.4"},
      {{{"X-Forwarded-For", "2001:db8::1"}}, "2001:db8::1"},
      {{{"X-Real-IP", "1.2.3"}}, ""},
      {{{"X-Forwarded-For", "evil.example, 192.0.2.4"}}, ""},
      {{{"X-Real-IP", "192.0.2.4:8080"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto answer = client->Get("/api/ok", c.headers);
    ASSERT_TRUE(answer);
    std::string peer = answer->body.substr(5, answer->body.find(" id ") - 5);
    if (c.peer.empty()) {
      EXPECT_THAT(peer, ::testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
    } else {
      EXPECT_EQ(peer, c.peer);
    }
    EXPECT_THAT(log_lines().back(), HasSubstr(" " + peer + " - Status"));
  }
}

TEST_F(MiddlewareTest, TagsRequestsWithTheGivenOrAFreshId) {
  TestHttpServer test(router_);
  auto client = test.client();
  auto id_of = [&](const httplib::Headers& headers) {
    auto answer = client->Get("/api/ok", headers);
    return answer ? answer->body.substr(answer->body.find(" id ") + 4) : std::string();
  };
  EXPECT_EQ(id_of({{"X-Request-Id", "abc-123"}}), "abc-123\n");
  std::string first = id_of({});
  std::string second = id_of({});
  EXPECT_NE(first, "\n");
  EXPECT_NE(first, second);
}

// The chain with allowed origins and an API token, over routes that count
// the requests that reach them.
class AccessTest : public ::testing::Test {
 protected:
  static constexpr char kToken[] = "s3cret-token";

  AccessTest() {
    EXPECT_TRUE(install_request_steps(
        router_, log_,
        {.cors_allowed_origins = " https://Console.Example/ ,http://localhost:5173",
         .api_token = kToken}));
    router_.handle("GET", "/health", health_probe);
    Router api;
    api.handle("GET", "/health", health_probe);
    api.handle("GET", "/ok", [this](Request&, Response& response) {
      ++reached_;
      write_plain_text(response, 200, "ok");
    });
    api.handle("POST", "/platforms/create", [this](Request&, Response& response) {
      ++reached_;
      response.status = 201;
    });
    router_.mount("/api", std::move(api));
    router_.set_catch_all([this](Request&, Response& response) {
      ++reached_;
      write_plain_text(response, 200, "console");
    });
    // Only now: the server's threads read the router, so it must be complete
    // before they start.
    server_.emplace(router_);
  }

  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  httplib::Result send(const std::string& method, const std::string& path, httplib::Headers headers,
                       const std::string& body = "") {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    if (method == "POST") {
      // What an HTML form posts across origins without a preflight.
      request.set_header("Content-Type", "text/plain");
      request.body = body;
    }
    return server_->client()->send(request);
  }

  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  Router router_;
  std::atomic<int> reached_{0};
  std::optional<TestHttpServer> server_;
};

TEST_F(AccessTest, ForeignOriginsAreRefusedWithoutCorsHeaders) {
  const httplib::Headers token = {{"Authorization", std::string("Bearer ") + kToken}};
  auto with = [&](httplib::Headers headers, const std::string& origin) {
    headers.emplace("Origin", origin);
    return headers;
  };
  struct Case {
    std::string method;
    std::string path;
    std::string origin;  // "" for none
  };
  // A form post that a page elsewhere may send without asking first.
  const std::string form = "name=x&type=prestashop";
  const Case refused[] = {
      {"POST", "/api/platforms/create", "http://evil.example"},
      {"OPTIONS", "/api/platforms/create", "http://evil.example"},
      {"GET", "/api/ok", "null"},
      {"GET", "/api/ok", "https://127.0.0.1.evil.example"},
      {"GET", "/console", "http://localhost:5174"},
      {"GET", "/api/health", "http://evil.example"},
  };
  for (const auto& c : refused) {
    auto answer = send(c.method, c.path, with(token, c.origin), form);
    ASSERT_TRUE(answer) << c.method << " " << c.origin;
    EXPECT_EQ(answer->status, 403) << c.method << " " << c.path << " " << c.origin;
    EXPECT_EQ(answer->body,
              "{\"code\":\"FORBIDDEN\",\"message\":\"Cross-origin request refused\"}\n");
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin")) << c.origin;
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Methods")) << c.origin;
  }
  EXPECT_EQ(reached_, 0);

  const std::string own = own_origin();
  const Case allowed[] = {
      {"GET", "/api/ok", ""},
      {"GET", "/api/ok", own},
      {"GET", "/api/ok", "HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/"},
      {"GET", "/api/ok", "https://console.example"},
      {"GET", "/api/ok", "http://localhost:5173"},
      {"OPTIONS", "/api/platforms/create", own},
      {"OPTIONS", "/api/platforms/create", "https://console.example"},
      {"POST", "/api/platforms/create", own},
  };
  for (const auto& c : allowed) {
    httplib::Headers headers = c.origin.empty() ? token : with(token, c.origin);
    auto answer = send(c.method, c.path, headers, form);
    ASSERT_TRUE(answer) << c.method << " " << c.origin;
    EXPECT_EQ(answer->status, c.method == "OPTIONS" ? 204
                              : c.method == "POST"  ? 201
                                                    : 200)
        << c.method << " " << c.origin;
    expect_cors(*answer, c.method + " " + c.origin);
  }
  EXPECT_EQ(reached_, 6);
}

TEST_F(AccessTest, TheApiNeedsTheTokenButProbesAndTheConsoleDoNot) {
  struct Case {
    std::string path;
    std::string authorization;  // "" for none
    int status;
  };
  const std::string right = std::string("Bearer ") + kToken;
  const Case cases[] = {
      {"/api/ok", "", 401},
      {"/api/ok", "Bearer wrong", 401},
      {"/api/ok", std::string("Bearer ") + kToken + "x", 401},
      {"/api/ok", std::string("Basic ") + kToken, 401},
      {"/api/ok", kToken, 401},
      {"/api/ok", "Bearer", 401},
      {"/api/missing", "", 401},
      {"/api", "", 401},
      {"/api/ok", right, 200},
      {"/api/ok", std::string("bearer  ") + kToken, 200},
      {"/api/missing", right, 404},
      {"/api/health", "", 200},
      {"/health", "", 200},
      {"/console/page", "", 200},
      {"/apiary", "", 200},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    auto answer = send("GET", c.path, headers);
    ASSERT_TRUE(answer) << c.path << " " << c.authorization;
    EXPECT_EQ(answer->status, c.status) << c.path << " " << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(answer->body,
                "{\"code\":\"UNAUTHORIZED\",\"message\":\"Missing or invalid API token\"}\n");
      EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer");
      expect_cors(*answer, "401 " + c.path);
    }
  }
  // Refusals are logged like any answer, without the header that was sent.
  for (const auto& line : sink_->messages()) EXPECT_THAT(line, ::testing::Not(HasSubstr(kToken)));
  EXPECT_THAT(sink_->messages(), ::testing::Contains(HasSubstr("[GET] /api/ok ")));
}

}  // namespace
}  // namespace kestrova::api
