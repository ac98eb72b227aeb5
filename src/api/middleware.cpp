#include "api/middleware.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "api/api_token.h"
#include "api/json_response.h"
#include "common/duration.h"

namespace kestrova::api {

namespace {

bool is_ip_address(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !text.empty() && !ec;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kApiPrefix = "/api";
constexpr std::string_view kApiHealthPath = "/api/health";

void report_to_stderr(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace

Step request_id_step() {
  struct Ids {
    std::string prefix;
    std::atomic<std::uint64_t> next{0};
  };
  auto ids = std::make_shared<Ids>();
  ids->prefix = fmt::format("{:08x}", std::random_device{}());
  return [ids](Request& request, Response& response, const Handler& next) {
    std::string_view given = request.headers.get("X-Request-Id");
    request.request_id =
        given.empty() ? fmt::format("{}-{:06}", ids->prefix, ++ids->next) : std::string(given);
    next(request, response);
  };
}

Step real_address_step() {
  return [](Request& request, Response& response, const Handler& next) {
    std::string_view forwarded = request.headers.get("X-Forwarded-For");
    const std::string_view candidates[] = {
        trim_spaces(request.headers.get("True-Client-IP")),
        trim_spaces(request.headers.get("X-Real-IP")),
        trim_spaces(forwarded.substr(0, forwarded.find(','))),
    };
    for (std::string_view candidate : candidates) {
      if (is_ip_address(candidate)) {
        request.peer = std::string(candidate);
        break;
      }
    }
    next(request, response);
  };
}

Step recovery_step(std::function<void(std::string_view)> report) {
  return [report = std::move(report)](Request& request, Response& response, const Handler& next) {
    std::string failure;
    try {
      next(request, response);
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    report(fmt::format("recovered from a failure serving {} {}: {}", request.method, request.target,
                       failure));
    // Headers set before the failure (CORS) stay; what the handler began to
    // answer does not.
    response.status = 500;
    response.headers.remove("Content-Type");
    response.body.clear();
    response.stream = nullptr;
  };
}

Step recovery_step() { return recovery_step(report_to_stderr); }

Step cors_step(OriginPolicy origins) {
  return [origins = std::move(origins)](Request& request, Response& response, const Handler& next) {
    if (auto origin = request.headers.find("Origin");
        origin && !origins.allows(*origin, request.headers.get("Host"))) {
      return write_error_json(response, 403, "FORBIDDEN", "Cross-origin request refused");
    }
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    response.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
    response.headers.set("Access-Control-Max-Age", "3600");
    if (request.method == "OPTIONS") {
      response.status = 204;
      response.body.clear();
      return;
    }
    next(request, response);
  };
}

Step request_log_step(common::ProcessLog& log) {
  return [&log](Request& request, Response& response, const Handler& next) {
    const auto start = std::chrono::steady_clock::now();
    next(request, response);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    log.writef("[{}] {} {} - Status: {} - Duration: {}", request.method, request.target,
               request.peer, response.status, common::format_duration(elapsed));
  };
}

Step api_token_step(std::string token) {
  return [token = std::move(token)](Request& request, Response& response, const Handler& next) {
    const std::string_view path = request.path;
    const bool under_api = path == kApiPrefix || path.starts_with(std::string(kApiPrefix) + "/");
    if (!under_api || path == kApiHealthPath ||
        carries_bearer_token(request.headers.get("Authorization"), token)) {
      return next(request, response);
    }
    response.headers.set("WWW-Authenticate", "Bearer");
    write_error_json(response, 401, "UNAUTHORIZED", "Missing or invalid API token");
  };
}

Status install_request_steps(Router& router, common::ProcessLog& log,
                             const AccessSettings& access) {
  std::vector<Step> steps = {request_id_step(), real_address_step(), recovery_step(),
                             cors_step(OriginPolicy(access.cors_allowed_origins)),
                             request_log_step(log)};
  if (!access.api_token.empty()) steps.push_back(api_token_step(access.api_token));
  for (Step& step : steps) {
    if (auto added = router.use(std::move(step)); !added) return added;
  }
  return {};
}

}  // namespace kestrova::api
