#include "api/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "api/test_http_server.h"
#include "api/text_response.h"

namespace kestrova::api {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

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
  testing::internal::CaptureStderr();
  auto failed = client->Get("/api/throw");
  testing::internal::GetCapturedStderr();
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

  testing::internal::CaptureStderr();
  auto failed = client->Get("/api/throw");
  std::string reported = testing::internal::GetCapturedStderr();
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

}  // namespace
}  // namespace kestrova::api
