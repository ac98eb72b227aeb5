#pragma once
// Checking a source's or shop's settings before they are trusted with a run:
// one light read call (the feed's first kilobytes, the REST API's first page
// of one product, the shop's smallest authenticated read), answered in words
// a shop owner understands. One table holds a check per type key, for
// sources and for shops; the assembly fills it next to the registries.
//
// Thread safety: filled before the server starts and only read afterwards;
// the checks themselves may run from any thread at once.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kestrova::engine {

struct CheckOutcome {
  bool ok = false;
  // What kind of answer it was, for a console to word in its language:
  // "ok", "missing_settings", "unreachable", "refused", "not_found",
  // "disabled", "server_error", "unexpected_answer", "not_available".
  std::string code{};
  std::string message{};  // English, for the owner; never holds a credential
};

// Checks the settings object of one source or shop.
using ConnectionCheck = std::function<CheckOutcome(const nlohmann::json& config)>;

class ConnectionChecks {
 public:
  void add_source(std::string type, ConnectionCheck check);
  void add_shop(std::string type, ConnectionCheck check);

  // The check of the type; a type without one answers "not_available".
  CheckOutcome check_source(std::string_view type, const nlohmann::json& config) const;
  CheckOutcome check_shop(std::string_view type, const nlohmann::json& config) const;

 private:
  std::map<std::string, ConnectionCheck, std::less<>> sources_;
  std::map<std::string, ConnectionCheck, std::less<>> shops_;
};

// What a check says about a call that did not reach its server: the client's
// reason without the request's method and address (which may carry a key).
std::string unreachable_reason(const Error& error);

}  // namespace kestrova::engine
