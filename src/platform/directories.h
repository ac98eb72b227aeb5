#pragma once

#include <filesystem>

#include "common/error.h"

namespace kestrova::platform {

// Creates `dir` and its missing parents with permission bits 0755 (less the
// umask); an existing directory is success. Errors read like
// "mkdir /srv/logs: permission denied".
Status make_directories(const std::filesystem::path& dir);

}  // namespace kestrova::platform
