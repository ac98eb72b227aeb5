#include "platform/directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kestrova::platform {
namespace {

std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

Status make_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail("mkdir " + dir.string() + ": not a directory");
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = make_directories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    const int error = errno;
    if (error == EEXIST) return {};
    return fail("mkdir " + dir.string() + ": " + lower_first(std::strerror(error)));
  }
  return {};
}

}  // namespace kestrova::platform
