#include "config/config.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "common/duration.h"
#include "config/dotenv.h"

namespace kestrova::config {

namespace {

constexpr std::string_view kEnvPrefix = "KESTROVA_";
constexpr std::string_view kDotenvName = ".env";

// Whole text as a decimal integer, else 0.
int parse_int(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// The spellings Go's strconv.ParseBool accepts; anything else is false.
bool parse_bool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  return false;
}

class Settings {
 public:
  Settings(const EnvLookup& env, DotenvValues dotenv) : env_(env), dotenv_(std::move(dotenv)) {}

  // The environment first, then .env; the .env keys are the bare keys, so a
  // prefixed name there is just an unknown key.
  std::optional<std::string> find(std::string_view key) const {
    if (auto value = env_(std::string(kEnvPrefix) + std::string(key))) return value;
    if (auto it = dotenv_.find(key); it != dotenv_.end()) return it->second;
    return std::nullopt;
  }

  void read(std::string_view key, std::string& field) const {
    if (auto v = find(key)) field = *v;
  }
  void read(std::string_view key, int& field) const {
    if (auto v = find(key)) field = parse_int(*v);
  }
  void read(std::string_view key, bool& field) const {
    if (auto v = find(key)) field = parse_bool(*v);
  }
  void read(std::string_view key, std::chrono::nanoseconds& field) const {
    if (auto v = find(key)) field = common::parse_duration_setting(*v);
  }

 private:
  const EnvLookup& env_;
  DotenvValues dotenv_;
};

}  // namespace

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Config load_config(const EnvLookup& env, const std::filesystem::path& working_directory) {
  // Any problem with .env (missing, unreadable, malformed) drops the file whole;
  // only one that exists is worth a word.
  const std::filesystem::path dotenv_path = working_directory / kDotenvName;
  auto dotenv = read_dotenv_file(dotenv_path);
  Config config;
  if (!dotenv) {
    std::error_code ec;
    if (std::filesystem::exists(dotenv_path, ec)) {
      config.warnings.push_back(fmt::format("Ignoring .env file: {}", dotenv.error().message()));
    }
    dotenv = DotenvValues{};
  }
  const Settings settings(env, std::move(*dotenv));

  settings.read("SERVER_PORT", config.server.port);
  settings.read("SERVER_HOST", config.server.host);
  settings.read("SERVER_READ_TIMEOUT", config.server.read_timeout);
  settings.read("SERVER_WRITE_TIMEOUT", config.server.write_timeout);
  settings.read("DATABASE_PATH", config.database.path);
  settings.read("FILE_LOGGER_FILENAME", config.file_logger.filename);
  settings.read("FILE_LOGGER_MAX_SIZE", config.file_logger.max_size);
  settings.read("FILE_LOGGER_MAX_BACKUPS", config.file_logger.max_backups);
  settings.read("FILE_LOGGER_MAX_AGE", config.file_logger.max_age);
  settings.read("FILE_LOGGER_COMPRESS", config.file_logger.compress);
  settings.read("TLS_CA_FILE", config.tls_ca_file);
  settings.read("AW_NARZEDZIA_API_URL", config.aw_narzedzia_api_url);
  settings.read("UPDATE_SERVER_URL", config.update_server_url);
  settings.read("SECRET_KEY_FILE", config.secret_key_file);
  settings.read("UPDATE_PUBLIC_KEY", config.update_public_key);
  settings.read("MAX_DOWNLOAD_SIZE", config.max_download_size);
  settings.read("CORS_ALLOWED_ORIGINS", config.cors_allowed_origins);
  settings.read("API_TOKEN", config.api_token);
  settings.read("CONSOLE_URL", config.console_url);
  settings.read("SYSTEMD_UNIT_DIR", config.systemd_unit_dir);
  settings.read("SYSTEMCTL", config.systemctl);
  if (config.secret_key_file.empty()) config.secret_key_file = default_secret_key_file(env);
  if (config.console_url.empty()) {
    config.console_url = fmt::format("http://localhost:{}", config.server.port);
  }
  return config;
}

std::string default_secret_key_file(const EnvLookup& env) {
  const std::filesystem::path tail = std::filesystem::path("kestrova") / "secret.key";
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty())
    return (std::filesystem::path(*xdg) / tail).string();
  // Without a home the key sits under the working directory, never nowhere.
  std::filesystem::path home;
  if (auto h = env("HOME"); h && !h->empty()) home = *h;
  return (home / ".config" / tail).string();
}

}  // namespace kestrova::config
