#pragma once
// One request to the AW Narzędzia REST API.

#include <string>

#include "common/error.h"
#include "common/http_client.h"
#include "common/process_log.h"
#include "engine/contracts.h"

namespace kestrova::sources {

// Sends one GET with the account's token (x-access-token) and a JSON
// Content-Type, without retrying, and returns the body of a 2xx answer.
// Fails with "failed to create request: ..." for a URL that is not absolute
// (so a token is never sent where the scheme was guessed), "failed to
// execute request: ..." when the API cannot be reached in time, and
// "API returned status %d: <whole body>" for any other status; the last two
// are also logged. A stop request (is_stopped, may be empty) ends the
// request within about a second with an ErrorKind::kCancelled error, which
// is not logged: the walk reports the stop.
Result<std::string> get_api_page(const common::HttpClient& client, common::ProcessLog& log,
                                 const std::string& url, const std::string& token,
                                 const engine::StopTest& is_stopped);

}  // namespace kestrova::sources
