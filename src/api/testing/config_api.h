#pragma once
// For tests: the configuration endpoints served over HTTP on 127.0.0.1 from
// a fresh catalogue, and plain requests against them.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "api/handlers/config_routes.h"
#include "api/handlers/connection_check_routes.h"
#include "api/router.h"
#include "api/testing/answer.h"
#include "api/testing/test_http_server.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::api::testing {

class ConfigApi {
 public:
  // `checks`: the connection checks the check routes answer with.
  explicit ConfigApi(engine::ConnectionChecks checks = {}) : checks_(std::move(checks)) {
    Router api;
    handlers::register_config_routes(api, *catalogue_.db);
    handlers::register_connection_check_routes(api, *catalogue_.db, checks_);
    root_.mount("/api", std::move(api));
    server_ = std::make_unique<TestHttpServer>(root_);
  }

  catalogue::Db& db() { return *catalogue_.db; }

  Answer get(const std::string& path) { return answer(client()->Get(path)); }
  Answer post(const std::string& path, const std::string& body) {
    return answer(client()->Post(path, body, "application/json"));
  }
  Answer del(const std::string& path) { return answer(client()->Delete(path)); }

 private:
  std::unique_ptr<httplib::Client> client() { return server_->client(); }

  static Answer answer(const httplib::Result& result) {
    if (!result) {
      ADD_FAILURE() << "no answer: " << httplib::to_string(result.error());
      return {};
    }
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  catalogue::testing::TempCatalogue catalogue_;
  engine::ConnectionChecks checks_;
  Router root_;
  std::unique_ptr<TestHttpServer> server_;  // declared last: stops before the router goes
};

}  // namespace kestrova::api::testing
