#pragma once
// The request router: request steps, then routes by method and path
// pattern, sub-routers mounted under a prefix, and a catch-all.
//
// A Router is built once at start and only read afterwards; serve() may run
// on many threads at once.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http_types.h"
#include "common/error.h"

namespace kestrova::api {

// A request step wraps everything after it: it may change the request or the
// response, answer by itself without calling `next`, or call `next` and look
// at the answer afterwards.
using Step = std::function<void(Request&, Response&, const Handler& next)>;

class Router {
 public:
  // Adds a step; steps run in the order added, before routing. Refused once a
  // route, mount or catch-all is registered, so no route runs without them.
  Status use(Step step);

  // Registers `handler` for `method` ("GET", "POST", ...) on `pattern`, a path
  // starting with "/". A segment "{name}" matches one non-empty path segment,
  // which the handler reads as request.path_param("name"); a literal segment
  // wins over a named one. Registering the same method and pattern again
  // replaces the handler.
  void handle(std::string_view method, std::string_view pattern, Handler handler);

  // Routes `prefix` ("/api") and every path under it to `sub`, which matches
  // the rest of the path ("/api/logs" -> "/logs", "/api" -> "/"). Paths under
  // the prefix that `sub` does not know get the plain-text 404.
  void mount(std::string_view prefix, Router sub);

  // Takes every request whose path no route or mount matched, whatever the
  // method. Paths with a ".." segment never reach it (they get the 404).
  void set_catch_all(Handler handler);

  // Runs the steps, then routing: the matched handler; 405 with an Allow
  // header and an empty body for a known path with another method; the
  // catch-all or the plain-text 404 for an unknown path. Paths are matched
  // on the decoded request.path.
  void serve(Request& request, Response& response) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the name of a "{name}" segment
    bool named = false;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::map<std::string, Handler, std::less<>> by_method;
  };
  struct Mount {
    std::string prefix;
    std::unique_ptr<Router> router;
  };

  // `consumed` is the length of request.path taken by the mounts above.
  void run_steps(std::size_t step, Request& request, Response& response,
                 std::size_t consumed) const;
  void route(Request& request, Response& response, std::size_t consumed) const;
  bool has_routes() const { return !routes_.empty() || !mounts_.empty() || catch_all_.has_value(); }

  std::vector<Step> steps_;
  std::vector<Route> routes_;
  std::vector<Mount> mounts_;
  std::optional<Handler> catch_all_;
};

}  // namespace kestrova::api
