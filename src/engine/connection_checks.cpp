#include "engine/connection_checks.h"

#include <fmt/format.h>

namespace kestrova::engine {
namespace {

CheckOutcome run_check(const std::map<std::string, ConnectionCheck, std::less<>>& checks,
                       std::string_view type, const nlohmann::json& config) {
  const auto found = checks.find(type);
  if (found == checks.end()) {
    return {.ok = false,
            .code = "not_available",
            .message = fmt::format("There is no connection check for the type \"{}\"", type)};
  }
  // A check that throws must not end the request's worker.
  try {
    return found->second(config);
  } catch (const std::exception& e) {
    return {.ok = false,
            .code = "unexpected_answer",
            .message = fmt::format("The check ended unexpectedly: {}", e.what())};
  }
}

}  // namespace

void ConnectionChecks::add_source(std::string type, ConnectionCheck check) {
  sources_[std::move(type)] = std::move(check);
}

void ConnectionChecks::add_shop(std::string type, ConnectionCheck check) {
  shops_[std::move(type)] = std::move(check);
}

CheckOutcome ConnectionChecks::check_source(std::string_view type,
                                            const nlohmann::json& config) const {
  return run_check(sources_, type, config);
}

CheckOutcome ConnectionChecks::check_shop(std::string_view type,
                                          const nlohmann::json& config) const {
  return run_check(shops_, type, config);
}

std::string unreachable_reason(const Error& error) {
  // The client words its failures '<Method> "<url>": <reason>'.
  const std::string& message = error.message();
  const auto end_of_address = message.find("\": ");
  if (end_of_address == std::string::npos) return message;
  return message.substr(end_of_address + 3);
}

}  // namespace kestrova::engine
