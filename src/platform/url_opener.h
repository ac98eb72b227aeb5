#pragma once

#include <string>

#include "common/error.h"

namespace kestrova::platform {

// Opens the address in the user's default web browser without waiting for
// it. An error means the opener could not be started.
Status open_url(const std::string& url);

}  // namespace kestrova::platform
