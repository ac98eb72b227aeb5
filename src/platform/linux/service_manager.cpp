#include "platform/service_manager.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/error_text.h"
#include "platform/process.h"

namespace kestrova::platform {
namespace {

using linux_detail::error_text;

bool has_control_character(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// systemd expands % specifiers in every value, and $ variables in commands.
std::string escape_specifiers(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// One word of an ExecStart= command: quoted, so that spaces stay inside it.
std::string quoted_command_word(std::string_view text) {
  std::string out = "\"";
  for (char c : escape_specifiers(text)) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

// The account the service should run as: the user who asked for the
// install (through sudo, or directly). Run as root, the service would look
// for its credential key under root's home rather than the user's, and leave
// logs and catalogue files the user cannot touch.
std::optional<std::string> installing_user() {
  if (const char* sudo_user = std::getenv("SUDO_USER");
      sudo_user != nullptr && *sudo_user != '\0' && std::string_view(sudo_user) != "root") {
    return std::string(sudo_user);
  }
  if (::geteuid() == 0) return std::nullopt;
  return user_name(::geteuid());
}

class SystemdServiceManager : public ServiceManager {
 public:
  SystemdServiceManager(ServiceDefinition definition, ServiceManagerSettings settings)
      : definition_(std::move(definition)),
        settings_(std::move(settings)),
        unit_name_(definition_.name + ".service"),
        unit_path_(settings_.unit_dir / unit_name_) {}

  Status install() override {
    auto text = unit_text();
    if (!text) return fail(text.error());
    std::error_code ec;
    if (std::filesystem::exists(unit_path_, ec)) {
      return fail(fmt::format("service {} is already installed: {} exists", definition_.name,
                              unit_path_.string()));
    }
    {
      std::ofstream out(unit_path_, std::ios::binary | std::ios::trunc);
      if (!out) return fail("create " + unit_path_.string() + ": " + error_text(errno));
      out << *text;
      out.close();
      if (!out) return fail("write " + unit_path_.string() + ": " + error_text(errno));
    }
    std::filesystem::permissions(unit_path_, std::filesystem::perms(0644), ec);
    Status done = systemctl({"daemon-reload"});
    if (done) done = systemctl({"enable", unit_name_});
    // A half-done install would only stand in the way of the next attempt.
    if (!done) std::filesystem::remove(unit_path_, ec);
    return done;
  }

  Status uninstall() override {
    std::error_code ec;
    if (!std::filesystem::exists(unit_path_, ec)) {
      return fail(fmt::format("service {} is not installed: {} does not exist", definition_.name,
                              unit_path_.string()));
    }
    if (auto disabled = systemctl({"disable", unit_name_}); !disabled) return disabled;
    if (!std::filesystem::remove(unit_path_, ec) && ec) {
      return fail("remove " + unit_path_.string() + ": " + ec.message());
    }
    return systemctl({"daemon-reload"});
  }

  Status start() override { return systemctl({"start", unit_name_}); }
  Status stop() override { return systemctl({"stop", unit_name_}); }
  Status restart() override { return systemctl({"restart", unit_name_}); }

 private:
  Status systemctl(const std::vector<std::string>& args) const {
    return run_program(settings_.systemctl, args);
  }

  Result<std::string> unit_text() const {
    const std::string executable = definition_.executable.string();
    const std::string folder = definition_.working_directory.string();
    for (const std::string* path : {&executable, &folder}) {
      if (has_control_character(*path)) {
        return fail("a unit cannot name a path with control characters: " + *path);
      }
    }
    std::string user;
    if (auto name = installing_user()) user = fmt::format("User={}\n", *name);
    return fmt::format(
        "# {display} ({name})\n"
        "[Unit]\n"
        "Description={description}\n"
        "Wants=network-online.target\n"
        "After=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "{user}"
        "WorkingDirectory={folder}\n"
        "ExecStart={command}\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n",
        fmt::arg("display", definition_.display_name), fmt::arg("name", definition_.name),
        fmt::arg("description", escape_specifiers(definition_.description)), fmt::arg("user", user),
        fmt::arg("folder", escape_specifiers(folder)),
        fmt::arg("command", quoted_command_word(executable)));
  }

  ServiceDefinition definition_;
  ServiceManagerSettings settings_;
  std::string unit_name_;
  std::filesystem::path unit_path_;
};

}  // namespace

std::unique_ptr<ServiceManager> make_service_manager(ServiceDefinition definition,
                                                     ServiceManagerSettings settings) {
  return std::make_unique<SystemdServiceManager>(std::move(definition), std::move(settings));
}

bool started_by_service_manager() {
  // systemd gives every process of a unit its invocation id. A desktop
  // terminal started by a user manager passes one on to its shells, so a
  // terminal on standard input still means someone started us by hand.
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0' && ::isatty(STDIN_FILENO) == 0;
}

}  // namespace kestrova::platform
