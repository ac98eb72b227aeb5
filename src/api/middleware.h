#pragma once
// The request steps every request passes, in the order install_request_steps
// adds them: request id, real address, recovery, CORS, request log.

#include <functional>
#include <string_view>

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
// body here, before logging and routing.
Step cors_step();

// Writes "[METHOD] URI PEER - Status: N - Duration: D" to `log` once the rest
// of the chain has answered. `log` must outlive the step.
Step request_log_step(common::ProcessLog& log);

// Adds all five steps to `router` in order; fails if it has routes already.
Status install_request_steps(Router& router, common::ProcessLog& log);

}  // namespace kestrova::api
