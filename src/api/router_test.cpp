#include "api/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/test_http_server.h"

namespace kestrova::api {
namespace {

using testing::TestHttpServer;

// Answers with its name and the route's {id}, so a test sees which route ran.
Handler named(std::string name) {
  return [name](Request& request, Response& response) {
    response.status = 200;
    response.body = name;
    if (auto id = request.path_param("id"); !id.empty()) response.body += ":" + std::string(id);
  };
}

Router api_router() {
  Router api;
  api.handle("GET", "/platforms", named("list"));
  api.handle("POST", "/platforms/create", named("create"));
  api.handle("GET", "/platforms/{id}", named("get"));
  api.handle("POST", "/platforms/{id}/update", named("update"));
  api.handle("DELETE", "/platforms/{id}/delete", named("delete"));
  api.handle("POST", "/integrations/{id}/execute", named("execute"));
  api.handle("GET", "/things/{id}", named("thing"));
  api.handle("DELETE", "/things/{id}", named("drop-thing"));
  return api;
}

Router site_router() {
  Router site;
  site.handle("GET", "/health", named("health"));
  site.mount("/api", api_router());
  site.set_catch_all([](Request& request, Response& response) {
    response.status = 200;
    response.body = "static " + request.path;
  });
  return site;
}

TEST(RouterTest, RoutesByMethodAndPattern) {
  const Router router = site_router();
  TestHttpServer test(router);
  auto client = test.client();

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
    std::string allow = "";
  };
  const Case cases[] = {
      {"GET", "/api/platforms", 200, "list"},
      {"GET", "/api/platforms/7", 200, "get:7"},
      {"POST", "/api/platforms/7/update", 200, "update:7"},
      {"DELETE", "/api/platforms/12/delete", 200, "delete:12"},
      {"POST", "/api/platforms/create", 200, "create"},
      // The literal segment has no GET; the named one takes it.
      {"GET", "/api/platforms/create", 200, "get:create"},
      {"GET", "/api/platforms/a%20b", 200, "get:a b"},
      {"GET", "/api/integrations/5/execute", 405, "", "POST"},
      {"PUT", "/api/platforms/7", 405, "", "GET"},
      {"POST", "/api/things/3", 405, "", "DELETE, GET"},
      {"POST", "/health", 405, "", "GET"},
      {"GET", "/health", 200, "health"},
      {"GET", "/api/nothing", 404, "404 page not found\n"},
      {"GET", "/api", 404, "404 page not found\n"},
      {"GET", "/api/platforms/", 404, "404 page not found\n"},
      {"GET", "/api//7", 404, "404 page not found\n"},
      {"GET", "/", 200, "static /"},
      {"GET", "/integrations/5/products", 200, "static /integrations/5/products"},
      {"POST", "/assets/x.css", 200, "static /assets/x.css"},
      {"GET", "/apiary", 200, "static /apiary"},
      // Climbing segments never reach the catch-all, however they are spelled.
      {"GET", "/assets/../index.html", 404, "404 page not found\n"},
      {"GET", "/assets/%2e%2e/%2E%2E/etc/passwd", 404, "404 page not found\n"},
      {"GET", "/..", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.target;
    auto answer = client->send(request);
    ASSERT_TRUE(answer) << c.method << " " << c.target;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer->body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(answer->get_header_value("Allow"), c.allow) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(RouterTest, RefusesAStepAfterARoute) {
  Router router;
  EXPECT_TRUE(router.use([](Request& q, Response& s, const Handler& next) { next(q, s); }));
  router.handle("GET", "/", named("root"));
  EXPECT_FALSE(router.use([](Request& q, Response& s, const Handler& next) { next(q, s); }));

  Router mounted_first;
  mounted_first.mount("/api", Router());
  EXPECT_FALSE(mounted_first.use([](Request& q, Response& s, const Handler& next) { next(q, s); }));
}

TEST(RouterTest, StepsRunInOrderAroundRoutingAndMayAnswerThemselves) {
  Router router;
  std::string trace;
  auto step = [&trace](std::string name) {
    return [&trace, name](Request& request, Response& response, const Handler& next) {
      trace += name + ">";
      if (request.path == "/stop-at-" + name) {
        response.status = 204;
        return;
      }
      next(request, response);
      trace += "<" + name;
    };
  };
  ASSERT_TRUE(router.use(step("a")));
  ASSERT_TRUE(router.use(step("b")));
  router.handle("GET", "/x", [&trace](Request&, Response& response) {
    trace += "x";
    response.status = 200;
  });

  Request request;
  request.method = "GET";
  request.path = "/x";
  Response response;
  router.serve(request, response);
  EXPECT_EQ(trace, "a>b>x<b<a");

  trace.clear();
  request.path = "/stop-at-a";
  router.serve(request, response);
  EXPECT_EQ(trace, "a>");
  EXPECT_EQ(response.status, 204);
}

}  // namespace
}  // namespace kestrova::api
