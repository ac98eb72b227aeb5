#pragma once
// The request steps every request passes, in the order install_request_steps
// adds them: request id, real address, recovery, CORS, request log, API
// token.

#include <functional>
#include <string>
#include <string_view>

#include "api/origins.h"
#include "api/router.h"
#include "common/error.h"
#include "common/process_log.h"

namespace kestrova::api {

// Tags the request with its X-Request-Id, or with a generated id unique
// within this step's lifetime.
Step request_id_step();

// Replaces the peer address by the first valid IPv4/IPv6 address found in
// True-Client-IP, X-Real-IP or the first entry of X-Forwarded-For.
Step real_address_step();

// Catches an exception thrown by any later step or handler: its text goes to
// `report` and the answer becomes 500 with an empty body. Nothing later (the
// request log) sees the request finish.
Step recovery_step(std::function<void(std::string_view)> report);
// The same, reporting to standard error.
Step recovery_step();

// Sets the four CORS headers on every answer; OPTIONS is answered 204 with no
// body here, before logging and routing. A request whose Origin header the
// policy does not allow is answered 403 with no CORS headers instead,
// preflights included; a request without Origin (scripts, curl) is served.
Step cors_step(OriginPolicy origins = OriginPolicy());

// Writes "[METHOD] URI PEER - Status: N - Duration: D" to `log` once the rest
// of the chain has answered. `log` must outlive the step.
Step request_log_step(common::ProcessLog& log);

// With a non-empty token, every request under /api except the health probe
// needs "Authorization: Bearer <token>"; others are answered 401.
Step api_token_step(std::string token);

struct AccessSettings {
  std::string cors_allowed_origins;  // besides the server's own, comma-separated
  std::string api_token;             // empty: the API needs no token
};

// Adds the steps to `router` in order (the token step only with a token);
// fails if it has routes already.
Status install_request_steps(Router& router, common::ProcessLog& log,
                             const AccessSettings& access = {});

}  // namespace kestrova::api
