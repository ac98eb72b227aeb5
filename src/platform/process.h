#pragma once
// This process, and the programs it starts.

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace kestrova::platform {

int process_id();

// The full path of this program's executable file.
Result<std::filesystem::path> executable_path();

// Runs `program` (a path, or a name looked up in PATH) with `args`, sharing
// this process's standard streams, and waits for it to end. An exit status
// other than 0 is an error naming the command: "systemctl start x: exit status 1".
Status run_program(const std::string& program, const std::vector<std::string>& args);

// Starts `program` (a path, or a name looked up in PATH) with `args` in a
// session of its own, with its standard streams on the null device and no
// signal blocked or ignored, and returns without waiting: it outlives this
// process. An error means that it did not start.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace kestrova::platform
