#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace kestrova::platform {

// Replaces whatever is at `path` with a new file that only its owner may
// read and write, holding `bytes`. A link found there is removed, never
// followed, so a file planted in a shared folder cannot redirect the write
// or keep a door open to change the contents afterwards.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrova::platform
