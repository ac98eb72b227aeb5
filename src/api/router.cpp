#include "api/router.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "api/text_response.h"

namespace kestrova::api {

namespace {

// "/a/b/" -> {"a", "b", ""}; "/" and "" -> {""}.
std::vector<std::string_view> split_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string_view> segments;
  while (true) {
    std::size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool has_dot_dot_segment(std::string_view path) {
  return std::ranges::any_of(split_path(path), [](std::string_view s) { return s == ".."; });
}

}  // namespace

Status Router::use(Step step) {
  if (has_routes()) return fail("request steps must be added before the first route");
  steps_.push_back(std::move(step));
  return {};
}

void Router::handle(std::string_view method, std::string_view pattern, Handler handler) {
  assert(pattern.starts_with('/') && "a route pattern starts with /");
  auto existing = std::ranges::find(routes_, pattern, &Route::pattern);
  if (existing == routes_.end()) {
    Route route{.pattern = std::string(pattern), .segments = {}, .by_method = {}};
    for (std::string_view segment : split_path(pattern)) {
      bool named = segment.size() > 2 && segment.starts_with('{') && segment.ends_with('}');
      route.segments.push_back(Segment{
          .text = std::string(named ? segment.substr(1, segment.size() - 2) : segment),
          .named = named,
      });
    }
    routes_.push_back(std::move(route));
    existing = routes_.end() - 1;
  }
  existing->by_method.insert_or_assign(std::string(method), std::move(handler));
}

void Router::mount(std::string_view prefix, Router sub) {
  assert(prefix.starts_with('/') && !prefix.ends_with('/') &&
         "a mount prefix is /name without a trailing /");
  mounts_.push_back(
      Mount{.prefix = std::string(prefix), .router = std::make_unique<Router>(std::move(sub))});
}

void Router::set_catch_all(Handler handler) { catch_all_ = std::move(handler); }

void Router::serve(Request& request, Response& response) const {
  run_steps(0, request, response, 0);
}

void Router::run_steps(std::size_t step, Request& request, Response& response,
                       std::size_t consumed) const {
  if (step == steps_.size()) return route(request, response, consumed);
  Handler next = [this, step, consumed](Request& req, Response& res) {
    run_steps(step + 1, req, res, consumed);
  };
  steps_[step](request, response, next);
}

void Router::route(Request& request, Response& response, std::size_t consumed) const {
  std::string_view path =
      std::string_view(request.path).substr(std::min(consumed, request.path.size()));
  if (path.empty()) path = "/";

  for (const auto& mount : mounts_) {
    std::string_view prefix = mount.prefix;
    if (path == prefix || (path.starts_with(prefix) && path[prefix.size()] == '/')) {
      return mount.router->run_steps(0, request, response, consumed + prefix.size());
    }
  }

  const auto segments = split_path(path);
  auto matches = [&](const Route& route) {
    if (route.segments.size() != segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Segment& want = route.segments[i];
      if (want.named ? segments[i].empty() : segments[i] != want.text) return false;
    }
    return true;
  };
  // Of two patterns matching the same path, the one whose first differing
  // segment is literal is the more specific.
  auto more_specific = [](const Route* a, const Route* b) {
    for (std::size_t i = 0; i < a->segments.size(); ++i) {
      if (a->segments[i].named != b->segments[i].named) return !a->segments[i].named;
    }
    return false;
  };

  std::vector<const Route*> candidates;
  for (const auto& route : routes_) {
    if (matches(route)) candidates.push_back(&route);
  }
  std::ranges::stable_sort(candidates, more_specific);

  std::set<std::string_view> allowed;
  for (const Route* route : candidates) {
    auto found = route->by_method.find(request.method);
    if (found == route->by_method.end()) {
      for (const auto& [method, handler] : route->by_method) allowed.insert(method);
      continue;
    }
    request.path_params.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (route->segments[i].named)
        request.path_params[route->segments[i].text] = std::string(segments[i]);
    }
    return found->second(request, response);
  }

  if (!allowed.empty()) {
    std::string allow;
    for (std::string_view method : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += method;
    }
    response.status = 405;
    response.headers.set("Allow", allow);
    response.body.clear();
    return;
  }
  if (catch_all_ && !has_dot_dot_segment(path)) return (*catch_all_)(request, response);
  write_not_found(response);
}

}  // namespace kestrova::api
