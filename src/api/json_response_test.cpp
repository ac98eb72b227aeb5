#include "api/json_response.h"

#include <gtest/gtest.h>

namespace kestrova::api {
namespace {

TEST(JsonResponseTest, WritesTheEnvelopeTheTextAndTheProbe) {
  Response error;
  write_error_json(error, 404, "NOT_FOUND", "No <platform> & such");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(error.body, R"({"code":"NOT_FOUND","message":"No \u003cplatform\u003e \u0026 such"})"
                        "\n");

  Response ready;
  write_json(ready, 201, std::string(R"({"id":7})"));
  EXPECT_EQ(ready.status, 201);
  EXPECT_EQ(ready.body, "{\"id\":7}\n");

  Response probe;
  Request request;
  health_probe(request, probe);
  EXPECT_EQ(probe.status, 200);
  EXPECT_EQ(probe.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(probe.body, R"({"status":"healthy"})");
  EXPECT_EQ(probe.body.size(), 20u);
}

TEST(JsonResponseTest, AFailedEncodingKeepsTheStatusWithAnEmptyBody) {
  Response response;
  write_json(response, 200, fail("cannot encode NaN"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(response.body, "");
}

}  // namespace
}  // namespace kestrova::api
