#pragma once
// Process-wide settings. Each key is read from the environment variable
// KESTROVA_<KEY>, else from the .env file in the working directory, else its
// default. A value that does not parse counts as zero / false / no timeout.
// An environment variable that is set counts even when empty.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::config {

struct Config {
  struct Server {
    int port = 8765;
    std::string host = "0.0.0.0";
    std::chrono::nanoseconds read_timeout = std::chrono::seconds(15);
    std::chrono::nanoseconds write_timeout = std::chrono::seconds(15);
  } server;
  struct Database {
    std::string path = "./kestrova.db";
  } database;
  struct FileLogger {
    std::string filename = "logs/kestrova.log";
    int max_size = 10;  // megabytes
    int max_backups = 3;
    int max_age = 28;  // days
    bool compress = true;
  } file_logger;
  // PEM bundle trusted by outbound HTTPS in addition to the system store.
  std::string tls_ca_file;
  std::string aw_narzedzia_api_url = "https://api.aw-narzedzia.com.pl";
  std::string update_server_url = "https://updates.kestrova.pl";
  // load_config puts default_secret_key_file() here when the key is unset or empty.
  std::string secret_key_file;
  std::string update_public_key;
  // Largest decoded size of one feed download, in megabytes.
  int max_download_size = 4096;
  // Origins besides the server's own whose browser requests the API accepts,
  // separated by commas.
  std::string cors_allowed_origins;
  // When set, every /api request except the health probes needs
  // "Authorization: Bearer <token>".
  std::string api_token;
  // Where the owner opens the console; alerts link to runs under it.
  // load_config puts "http://localhost:<port>" here when unset or empty.
  std::string console_url;
  // Where the control actions write the service's systemd unit, and the
  // systemctl command they run.
  std::string systemd_unit_dir = "/etc/systemd/system";
  std::string systemctl = "systemctl";

  // Problems met while loading that the process log should show once it is
  // open (the .env file ignored for a malformed line).
  std::vector<std::string> warnings;
};

// Looks up an environment variable by its full name.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment.
EnvLookup process_environment();

// Never fails: a missing, unreadable or malformed .env file is ignored whole.
Config load_config(const EnvLookup& env, const std::filesystem::path& working_directory);

// $XDG_CONFIG_HOME/kestrova/secret.key, else ~/.config/kestrova/secret.key.
std::string default_secret_key_file(const EnvLookup& env);

}  // namespace kestrova::config
