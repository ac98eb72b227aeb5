#pragma once
// The optional bearer token of the API.

#include <string_view>

namespace kestrova::api {

// Whether an Authorization header value is "Bearer <token>" for this token.
// The scheme's letter case does not matter; the token is compared in time
// that does not depend on how much of it matched.
bool carries_bearer_token(std::string_view authorization, std::string_view token);

}  // namespace kestrova::api
