#pragma once
// The check for a newer published version and, when the user agrees, its
// download and installation: the installer is verified, started, and this
// process ends so that the installer can replace the program.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "common/process_log.h"
#include "platform/dialogs.h"
#include "platform/installer.h"

namespace kestrova::host {

struct SelfUpdateSettings {
  std::string own_version;  // "dev" for a development build
  // Base address of the update server; the version document and the
  // installer are below it.
  std::string server_url;
  // Trusted for the update server besides the system store.
  std::filesystem::path ca_file;
  // Largest installer accepted, in bytes.
  std::size_t max_installer_size = 0;
  std::filesystem::path temp_directory;
  int process_id = 0;
};

struct SelfUpdateServices {
  common::ProcessLog& log;
  platform::Dialogs& dialogs;
  platform::InstallerCheck& installer_check;
  // Ends the process at once with the status, without the stop sequence.
  std::function<void(int status)> exit_process;
};

// Runs the whole check on the calling thread and returns when it ends
// (unless an installer was started: then exit_process(0) is called).
// Every failure ends in a process log line and a message box.
void check_for_update(const SelfUpdateSettings& settings, SelfUpdateServices services);

}  // namespace kestrova::host
