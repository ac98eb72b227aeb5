/*
 * Creates folders from the top down by recursing to the nearest existing parent, and picks the
 * temporary folder from the environment.
 */
#include "platform/directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/error_text.h"

namespace kestrova::platform {

Status make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail("mkdir " + dir.string() + ": not a directory");
  }
  const std::filesystem::path parent = dir.parent_path();
  // The root is its own parent, so the second test ends the recursion there.
  if (!parent.empty() && parent != dir) {
    if (auto made = make_directories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int error = errno;
    // Another process may have created the folder since the stat above.
    if (error == EEXIST) return {};
    return fail("mkdir " + dir.string() + ": " + linux_detail::error_text(error));
  }
  return {};
}

std::filesystem::path temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace kestrova::platform
