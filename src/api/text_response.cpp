#include "api/text_response.h"

#include <string>

namespace kestrova::api {

void write_plain_text(Response& response, int status, std::string_view message) {
  response.status = status;
  response.headers.set("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(message) + "\n";
}

void write_not_found(Response& response) { write_plain_text(response, 404, "404 page not found"); }

}  // namespace kestrova::api
