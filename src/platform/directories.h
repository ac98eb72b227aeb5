#pragma once

#include <filesystem>

#include "common/error.h"

namespace kestrova::platform {

// Creates `dir` and its missing parents with permission bits 0755 (less the
// umask); an existing directory is success. Errors read like
// "mkdir /srv/logs: permission denied".
Status make_directories(const std::filesystem::path& dir);

// The system's folder for temporary files: $TMPDIR, else /tmp.
std::filesystem::path temp_directory();

}  // namespace kestrova::platform
