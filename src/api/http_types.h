#pragma once
// The request and response as everything above the HTTP server sees them.
// Plain values: the server fills a Request, the handler chain fills a
// Response, the server writes it out. Nothing here knows the wire format.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kestrova::api {

// Header fields in the order they were added; names compare without case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The value of the first field with this name, or nullopt.
  std::optional<std::string_view> find(std::string_view name) const;
  // The value of the first field with this name, or "".
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name).has_value(); }

  // Replaces every field of this name by one field, kept at the place of the
  // first one (appended when there was none).
  void set(std::string_view name, std::string_view value);
  // Appends a field even if the name is present already.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;  // as received: "GET", "POST", ...
  std::string target;  // path and query exactly as received: "/api/logs?page=2"
  std::string path;    // percent-decoded path: "/api/logs"
  // Percent-decoded query parameters ("+" read as a space), in received order.
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
  std::string peer;        // "ip:port" of the client, or the address a proxy header named
  std::string request_id;  // X-Request-Id or a generated id
  // Named segments of the matched route: "/api/platforms/{id}" gives "id".
  std::map<std::string, std::string, std::less<>> path_params;

  // The first value of a query parameter, or "" when it is absent.
  std::string_view query_value(std::string_view name) const;
  // The named route segment, or "" when the route has none of that name.
  std::string_view path_param(std::string_view name) const;
};

// Writes the next piece of a streamed body by appending it to `out`; true
// while more follows, false after the last piece. An error ends the answer
// where it stands.
using BodyStream = std::function<Result<bool>(std::string& out)>;

struct Response {
  // 0 until a handler sets it; the server then sends 200.
  int status = 0;
  Headers headers;
  std::string body;
  // When set, sent instead of `body`, a piece at a time as it is produced
  // (Transfer-Encoding: chunked), so a large body is never held whole. The
  // server calls it again and again on a handler thread, never two calls at
  // once. A failure (an error or an exception) closes the connection before
  // the last chunk, so the client can tell a cut body from a whole one.
  BodyStream stream;
};

// A request handler; it may block (catalogue, outside calls).
using Handler = std::function<void(Request&, Response&)>;

}  // namespace kestrova::api
