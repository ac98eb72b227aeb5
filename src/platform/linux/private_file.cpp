/*
 * Replaces whatever file stands at a path with a new one that holds the given bytes and that only
 * its owner may read or write.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/error_text.h"

namespace kestrova::platform {

using linux_detail::error_text;

Status write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("remove " + path.string() + ": " + error_text(errno));
  }
  // O_EXCL with O_NOFOLLOW: the file is ours and new, whatever appears at
  // the path between the unlink and here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open " + path.string() + ": " + error_text(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // errno is saved before close can change it; a write that returns 0 sets none, so EIO is
      // reported.
      const int error = written < 0 ? errno : EIO;
      ::close(fd);
      return fail("write " + path.string() + ": " + error_text(error));
    }
    // A write may be partial: 4 of 10 bytes taken leaves 6 to send from offset 4.
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0) return fail("close " + path.string() + ": " + error_text(errno));
  return {};
}

}  // namespace kestrova::platform
