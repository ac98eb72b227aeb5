#include "api/json_response.h"

#include "common/json_writer.h"

namespace kestrova::api {

namespace {

void start_json(Response& response, int status) {
  response.status = status;
  response.headers.set("Content-Type", "application/json");
}

}  // namespace

void write_json(Response& response, int status, const Result<std::string>& encoded) {
  start_json(response, status);
  response.body = encoded ? *encoded + "\n" : std::string();
}

void write_error_json(Response& response, int status, std::string_view code,
                      std::string_view message) {
  common::JsonWriter writer;
  writer.begin_object().key("code").string(code).key("message").string(message).end_object();
  write_json(response, status, std::move(writer).finish());
}

void health_probe(Request&, Response& response) {
  start_json(response, 200);
  response.body = R"({"status":"healthy"})";
}

}  // namespace kestrova::api
