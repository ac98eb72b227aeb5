#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace kestrova::config {
namespace {

using namespace std::chrono_literals;
using kestrova::testing::TempDir;
using kestrova::testing::write_file;

using Environment = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup_in(const Environment& vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ConfigTest, DefaultsWithoutEnvironmentOrDotenv) {
  TempDir dir;
  const Config c = load_config(lookup_in({{"HOME", "/home/owner"}}), dir.path());
  EXPECT_EQ(c.server.port, 8765);
  EXPECT_EQ(c.server.host, "0.0.0.0");
  EXPECT_EQ(c.server.read_timeout, 15s);
  EXPECT_EQ(c.server.write_timeout, 15s);
  EXPECT_EQ(c.database.path, "./kestrova.db");
  EXPECT_EQ(c.file_logger.filename, "logs/kestrova.log");
  EXPECT_EQ(c.file_logger.max_size, 10);
  EXPECT_EQ(c.file_logger.max_backups, 3);
  EXPECT_EQ(c.file_logger.max_age, 28);
  EXPECT_TRUE(c.file_logger.compress);
  EXPECT_EQ(c.tls_ca_file, "");
  EXPECT_EQ(c.update_public_key, "");
  EXPECT_EQ(c.secret_key_file, "/home/owner/.config/kestrova/secret.key");
  EXPECT_EQ(c.max_download_size, 4096);
  EXPECT_EQ(c.cors_allowed_origins, "");
  EXPECT_EQ(c.api_token, "");
  EXPECT_EQ(c.console_url, "http://localhost:8765");
  EXPECT_EQ(c.systemd_unit_dir, "/etc/systemd/system");
  EXPECT_EQ(c.systemctl, "systemctl");
}

TEST(ConfigTest, EnvironmentBeatsDotenvBeatsDefault) {
  struct Case {
    std::string name;
    std::string dotenv;  // no file when empty
    Environment env;
    int want_port;
  };
  const Case cases[] = {
      {"dotenv moves the port", "SERVER_PORT=9000\n", {}, 9000},
      {"environment wins", "SERVER_PORT=9000\n", {{"KESTROVA_SERVER_PORT", "9100"}}, 9100},
      {"environment without dotenv", "", {{"KESTROVA_SERVER_PORT", "9100"}}, 9100},
      {"bare key in environment is ignored", "", {{"SERVER_PORT", "9100"}}, 8765},
      {"prefixed key in dotenv is ignored", "KESTROVA_SERVER_PORT=9000\n", {}, 8765},
      {"garbage line drops the whole file", "SERVER_PORT=9000\nthis is not a setting\n", {}, 8765},
      {"unterminated quote drops the whole file", "SERVER_PORT=9000\nSERVER_HOST=\"x\n", {}, 8765},
      {"unparsable environment value is zero",
       "SERVER_PORT=9000\n",
       {{"KESTROVA_SERVER_PORT", "port"}},
       0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.dotenv.empty()) write_file(dir / ".env", c.dotenv);
    EXPECT_EQ(load_config(lookup_in(c.env), dir.path()).server.port, c.want_port) << c.name;
  }
}

TEST(ConfigTest, AnIgnoredDotenvFileIsNamedWithItsLine) {
  TempDir dir;
  EXPECT_THAT(load_config(lookup_in({}), dir.path()).warnings, ::testing::IsEmpty()) << "no file";
  write_file(dir / ".env", "SERVER_PORT=9000\n\n# note\nAPI_TOKEN s3cret\n");
  const Config c = load_config(lookup_in({}), dir.path());
  EXPECT_EQ(c.server.port, 8765);
  EXPECT_THAT(c.warnings, ::testing::ElementsAre("Ignoring .env file: " + (dir / ".env").string() +
                                                 ": line 4: missing '='"));
}

TEST(ConfigTest, EveryKeyIsReadFromDotenv) {
  TempDir dir;
  write_file(dir / ".env",
             "# shop PC\n"
             "export SERVER_PORT=9000\n"
             "SERVER_HOST='127.0.0.1'\n"
             "SERVER_READ_TIMEOUT=1h30m\n"
             "SERVER_WRITE_TIMEOUT=\"2m\" # slow clients\n"
             "DATABASE_PATH=data/shop.db\n"
             "FILE_LOGGER_FILENAME=\"C:\\\\logs\\\\k.log\"\n"
             "FILE_LOGGER_MAX_SIZE=+5\n"
             "FILE_LOGGER_MAX_BACKUPS=7\n"
             "FILE_LOGGER_MAX_AGE=-1\n"
             "FILE_LOGGER_COMPRESS=F\n"
             "TLS_CA_FILE=/etc/ca.pem\n"
             "AW_NARZEDZIA_API_URL=http://127.0.0.1:1/api\n"
             "UPDATE_SERVER_URL=http://127.0.0.1:2\n"
             "SECRET_KEY_FILE=/srv/secret.key\n"
             "UPDATE_PUBLIC_KEY=bm90IGEga2V5\n"
             "MAX_DOWNLOAD_SIZE=512\n"
             "CORS_ALLOWED_ORIGINS=https://shop.example.com\n"
             "API_TOKEN=s3cret\n"
             "CONSOLE_URL=https://shop-pc.local:9000\n"
             "SYSTEMD_UNIT_DIR=/run/units\n"
             "SYSTEMCTL=/usr/local/bin/fake-systemctl\n"
             "SOMETHING_ELSE=ignored\n");
  const Config c = load_config(lookup_in({}), dir.path());
  EXPECT_EQ(c.server.port, 9000);
  EXPECT_EQ(c.server.host, "127.0.0.1");
  EXPECT_EQ(c.server.read_timeout, 90min);
  EXPECT_EQ(c.server.write_timeout, 2min);
  EXPECT_EQ(c.database.path, "data/shop.db");
  EXPECT_EQ(c.file_logger.filename, "C:\\logs\\k.log");
  EXPECT_EQ(c.file_logger.max_size, 5);
  EXPECT_EQ(c.file_logger.max_backups, 7);
  EXPECT_EQ(c.file_logger.max_age, -1);
  EXPECT_FALSE(c.file_logger.compress);
  EXPECT_EQ(c.tls_ca_file, "/etc/ca.pem");
  EXPECT_EQ(c.aw_narzedzia_api_url, "http://127.0.0.1:1/api");
  EXPECT_EQ(c.update_server_url, "http://127.0.0.1:2");
  EXPECT_EQ(c.secret_key_file, "/srv/secret.key");
  EXPECT_EQ(c.update_public_key, "bm90IGEga2V5");
  EXPECT_EQ(c.max_download_size, 512);
  EXPECT_EQ(c.cors_allowed_origins, "https://shop.example.com");
  EXPECT_EQ(c.api_token, "s3cret");
  EXPECT_EQ(c.console_url, "https://shop-pc.local:9000");
  EXPECT_EQ(c.systemd_unit_dir, "/run/units");
  EXPECT_EQ(c.systemctl, "/usr/local/bin/fake-systemctl");
}

TEST(ConfigTest, UnparsableValuesCountAsZero) {
  struct Case {
    std::string port;
    int want;
  };
  for (const Case& c : {Case{"9000", 9000}, Case{"0", 0}, Case{"-1", -1}, Case{"9000x", 0},
                        Case{"90.5", 0}, Case{"", 0}, Case{"99999999999", 0}, Case{"0x10", 0}}) {
    EXPECT_EQ(
        load_config(lookup_in({{"KESTROVA_SERVER_PORT", c.port}}), "/nonexistent").server.port,
        c.want)
        << c.port;
  }

  struct BoolCase {
    std::string text;
    bool want;
  };
  for (const BoolCase& c : {BoolCase{"1", true}, BoolCase{"t", true}, BoolCase{"T", true},
                            BoolCase{"TRUE", true}, BoolCase{"true", true}, BoolCase{"True", true},
                            BoolCase{"0", false}, BoolCase{"false", false}, BoolCase{"yes", false},
                            BoolCase{"tRUE", false}, BoolCase{"", false}}) {
    EXPECT_EQ(load_config(lookup_in({{"KESTROVA_FILE_LOGGER_COMPRESS", c.text}}), "/nonexistent")
                  .file_logger.compress,
              c.want)
        << c.text;
  }

  const Config c =
      load_config(lookup_in({{"KESTROVA_SERVER_READ_TIMEOUT", "soon"}}), "/nonexistent");
  EXPECT_EQ(c.server.read_timeout, 0ns);
}

TEST(ConfigTest, SecretKeyFileDefaultFollowsXdgThenHome) {
  EXPECT_EQ(
      default_secret_key_file(lookup_in({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/o"}})),
      "/x/cfg/kestrova/secret.key");
  EXPECT_EQ(default_secret_key_file(lookup_in({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/o"}})),
            "/home/o/.config/kestrova/secret.key");
  // Set to empty, the key file still gets the per-user default.
  EXPECT_EQ(load_config(lookup_in({{"KESTROVA_SECRET_KEY_FILE", ""}, {"HOME", "/home/o"}}),
                        "/nonexistent")
                .secret_key_file,
            "/home/o/.config/kestrova/secret.key");
}

TEST(ConfigTest, ConsoleUrlDefaultFollowsThePort) {
  EXPECT_EQ(load_config(lookup_in({{"KESTROVA_SERVER_PORT", "9100"}}), "/nonexistent").console_url,
            "http://localhost:9100");
  EXPECT_EQ(load_config(lookup_in({{"KESTROVA_SERVER_PORT", "9100"}, {"KESTROVA_CONSOLE_URL", ""}}),
                        "/nonexistent")
                .console_url,
            "http://localhost:9100");
}

}  // namespace
}  // namespace kestrova::config
