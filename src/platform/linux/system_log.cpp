/*
 * Writes each error message to standard error with a line break and flushes it; the flag given to
 * open_system_log() changes nothing.
 */
#include "platform/system_log.h"

#include <cstdio>

namespace kestrova::platform {
namespace {

class StandardErrorLog : public SystemLog {
 public:
  void error(std::string_view message) override {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
};

}  // namespace

std::unique_ptr<SystemLog> open_system_log(bool) { return std::make_unique<StandardErrorLog>(); }

}  // namespace kestrova::platform
