#include "api/static_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/test_http_server.h"

namespace kestrova::api {
namespace {

using testing::TestHttpServer;

const EmbeddedFile kTree[] = {
    {"index.html", "<html>console</html>"},
    {"assets/app.js", "console.log(1)"},
    {"assets/style.css", "body{}"},
    {"logo.PNG", "\x89PNG"},
};

// Serves `files` behind a router, the way the console is mounted.
Router static_router(std::span<const EmbeddedFile> files) {
  Router router;
  router.handle("GET", "/api/x", [](Request&, Response& r) { r.status = 200; });
  router.set_catch_all(static_file_handler(EmbeddedFiles(files)));
  return router;
}

TEST(StaticFilesTest, ServesFilesAndFallsBackToTheConsolePage) {
  const Router router = static_router(kTree);
  TestHttpServer test(router);
  auto client = test.client();
  const std::string index = "<html>console</html>";

  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string type;
  };
  const Case cases[] = {
      {"GET", "/", index, "text/html; charset=utf-8"},
      {"GET", "/index.html", index, "text/html; charset=utf-8"},
      {"GET", "/integrations/5/products", index, "text/html; charset=utf-8"},
      {"GET", "/assets", index, "text/html; charset=utf-8"},
      {"GET", "/assets/", index, "text/html; charset=utf-8"},
      {"GET", "/assets/app.js", "console.log(1)", "application/javascript"},
      {"GET", "/assets//app.js", "console.log(1)", "application/javascript"},
      {"GET", "/assets/./app.js", "console.log(1)", "application/javascript"},
      {"POST", "/assets/style.css", "body{}", "text/css"},
      {"GET", "/logo.PNG", "\x89PNG", "image/png"},
      // Not in the tree: the console's page, typed after the requested name.
      {"GET", "/assets/missing.js", index, "application/javascript"},
      {"GET", "/favicon.ico", index, "application/octet-stream"},
      {"GET", "/logo.png", index, "image/png"},
      {"GET", "/..%5c..%5cetc%5cpasswd.txt", index, "application/octet-stream"},
      {"GET", "/assets\\..\\..\\secret.json", index, "application/json"},
  };
  for (const auto& c : cases) {
    httplib::Request request;
    request.method = c.method;
    request.path = c.target;
    auto answer = client->send(request);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, 200) << c.target;
    EXPECT_EQ(answer->body, c.body) << c.target;
    EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.target;
  }
}

TEST(StaticFilesTest, NeverServesAboveTheRoot) {
  const Router router = static_router(kTree);
  TestHttpServer test(router);
  auto client = test.client();
  for (std::string target :
       {"/../index.html", "/assets/../../index.html", "/%2e%2e/%2e%2e/etc/passwd",
        "/assets/%2E%2E/%2E%2E/index.html", "/a/..%2f..%2findex.html"}) {
    auto answer = client->Get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 404) << target;
  }
  // Called without the router's guard, the handler still stays inside.
  Handler handler = static_file_handler(EmbeddedFiles(kTree));
  Request request;
  request.path = "/assets/../../../etc/passwd.css";
  Response response;
  handler(request, response);
  EXPECT_EQ(response.body, "<html>console</html>");
}

TEST(StaticFilesTest, AMissingConsolePageIsAPlainTextFailure) {
  const EmbeddedFile no_index[] = {{"assets/app.js", "x"}};
  const Router router = static_router(no_index);
  TestHttpServer test(router);
  auto answer = test.client()->Get("/settings");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(answer->body,
            "Failed to load static file: open web/dist/index.html: file does not exist\n");
}

TEST(StaticFilesTest, TheBuiltInTreeHoldsTheConsolePage) {
  EmbeddedFiles console(console_files());
  auto page = console.read("index.html");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_THAT(std::string(*page), ::testing::HasSubstr("Kestrova"));
  EXPECT_FALSE(console.read("/index.html"));
  EXPECT_FALSE(console.read("missing.html"));
}

}  // namespace
}  // namespace kestrova::api
