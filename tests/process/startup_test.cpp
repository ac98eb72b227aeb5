// The binary as a process: start-up in an empty folder, the stop sequence on
// SIGTERM, and the fatal start-up failures.

#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "catalogue/db.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class StartupTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {
        {"KESTROVA_DATABASE_PATH", (dir_ / "data/kestrova.db").string()},
        {"KESTROVA_FILE_LOGGER_FILENAME", (dir_ / "logs/kestrova.log").string()},
        {"KESTROVA_SECRET_KEY_FILE", (dir_ / "keys/secret.key").string()},
        {"KESTROVA_SERVER_PORT", "0"},
        {"TZ", "Europe/Warsaw"},
    };
  }
  testing::ChildProcess start(std::map<std::string, std::string> environment) const {
    return testing::ChildProcess(KESTROVA_BINARY, {}, environment, dir_.path());
  }

  template <typename T>
  T query(const std::string& sql) const {
    common::ProcessLog quiet(std::vector<std::shared_ptr<common::LogSink>>{});
    auto db = catalogue::Db::open((dir_ / "data/kestrova.db").string(), quiet).value();
    return db->run([&](catalogue::Conn& c) { return c.query_value<T>(sql); }).value();
  }

  testing::TempDir dir_;
};

TEST_F(StartupTest, CreatesCatalogueAndStopsCleanlyOnSigterm) {
  auto first = start(env());
  ASSERT_TRUE(first.wait_for_output("✓ Migrations completed successfully", 30s))
      << first.stdout_text() << first.stderr_text();
  first.signal(SIGTERM);
  ASSERT_EQ(first.wait(30s), 0) << first.stderr_text();

  const std::string out = first.stdout_text();
  for (const char* line :
       {"✓ Database connection established (file: ", "═══════════════════════════════════════\n",
        "🔄 Starting database migrations...\n", "✅ Database migrations completed\n",
        "✓ Migrations completed successfully\n", "Stopping service...\n",
        "Closing database connection...\n"}) {
    EXPECT_THAT(out, HasSubstr(line));
  }
  // The file gets the same lines as standard output.
  EXPECT_EQ(testing::read_file(dir_ / "logs/kestrova.log"), out);
  EXPECT_THAT(first.stderr_text(), HasSubstr("Starting service..."));

  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name "
                                "IN ('wholesalers', 'platforms', 'price_tiers', 'integrations', "
                                "'products', 'integration_products', 'settings', "
                                "'integration_logs')"),
            8);
  EXPECT_EQ(
      query<std::int64_t>("SELECT (SELECT COUNT(*) FROM pragma_foreign_key_list('integrations')) + "
                          "(SELECT COUNT(*) FROM pragma_foreign_key_list('integration_products'))"),
      4);
  struct stat key {};
  ASSERT_EQ(stat((dir_ / "keys/secret.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600);

  // An integration left running by a crashed process is idle after the next
  // start; the second start records the first migration as skipped.
  {
    common::ProcessLog quiet(std::vector<std::shared_ptr<common::LogSink>>{});
    auto db = catalogue::Db::open((dir_ / "data/kestrova.db").string(), quiet).value();
    ASSERT_TRUE(db->run([](catalogue::Conn& c) {
      return c.exec(
          "INSERT INTO wholesalers (id, name, type) VALUES (1, 'w', 'aw_narzedzia_xml');"
          "INSERT INTO platforms (id, name, type) VALUES (1, 'p', 'prestashop');"
          "INSERT INTO integrations (name, wholesaler_id, platform_id, status) VALUES "
          "('a', 1, 1, 'running'), ('b', 1, 1, 'stopping'), ('c', 1, 1, 'idle')");
    }));
    ASSERT_TRUE(db->close());
  }
  auto second = start(env());
  ASSERT_TRUE(second.wait_for_output("✓ Migrations completed successfully", 30s));
  second.signal(SIGINT);
  ASSERT_EQ(second.wait(30s), 0);
  EXPECT_EQ(query<std::int64_t>("SELECT COUNT(*) FROM integrations WHERE status = 'idle'"), 3);
  EXPECT_EQ(query<std::string>("SELECT value FROM settings WHERE key = "
                               "'migration_integration_products_v1'"),
            R"("skipped")");
}

TEST_F(StartupTest, AFailedSchemaStepIsNamedNotCalledASuccess) {
  // An object in the way of one of the catalogue's indexes makes the schema
  // step fail; the start goes on.
  std::filesystem::create_directories(dir_ / "data");
  {
    common::ProcessLog quiet(std::vector<std::shared_ptr<common::LogSink>>{});
    auto db = catalogue::Db::open((dir_ / "data/kestrova.db").string(), quiet).value();
    ASSERT_TRUE(db->run(
        [](catalogue::Conn& c) { return c.exec("CREATE TABLE idx_products_updated_at (x)"); }));
    ASSERT_TRUE(db->close());
  }
  auto started = start(env());
  ASSERT_TRUE(started.wait_for_output("⚠ Migrations completed with failures: schema update\n", 30s))
      << started.stdout_text();
  started.signal(SIGTERM);
  ASSERT_EQ(started.wait(30s), 0);
  EXPECT_THAT(started.stdout_text(),
              HasSubstr("❌ Schema update failed: failed to ensure table products: "));
  EXPECT_THAT(started.stdout_text(), Not(HasSubstr("✓ Migrations completed successfully")));
}

TEST_F(StartupTest, FatalFailuresExitWithStatusOneAndKeepFiles) {
  // A catalogue that is not SQLite is refused and left as it was.
  std::filesystem::create_directories(dir_ / "data");
  const std::string garbage = "this is not a database, but the owner's file\n";
  testing::write_file(dir_ / "data/kestrova.db", garbage);
  auto refused = start(env());
  ASSERT_EQ(refused.wait(30s), 1);
  EXPECT_THAT(refused.stdout_text(), HasSubstr("Failed to connect to database: "));
  EXPECT_EQ(testing::read_file(dir_ / "data/kestrova.db"), garbage);

  // A log directory that cannot be created is reported on standard error.
  auto unwritable = env();
  unwritable["KESTROVA_FILE_LOGGER_FILENAME"] = (dir_ / "data/kestrova.db/logs/x.log").string();
  auto no_log = start(unwritable);
  ASSERT_EQ(no_log.wait(30s), 1);
  EXPECT_THAT(no_log.stderr_text(), HasSubstr("Failed to create log directory: mkdir "));
  EXPECT_THAT(no_log.stdout_text(), Not(HasSubstr("Failed to create log directory")));

  // A key file of the wrong size is refused, not replaced.
  std::filesystem::remove(dir_ / "data/kestrova.db");
  std::filesystem::create_directories(dir_ / "keys");
  testing::write_file(dir_ / "keys/secret.key", "short");
  chmod((dir_ / "keys/secret.key").c_str(), 0600);
  auto bad_key = start(env());
  ASSERT_EQ(bad_key.wait(30s), 1);
  EXPECT_THAT(bad_key.stdout_text(), HasSubstr("Failed to open credential key: "));
  EXPECT_EQ(testing::read_file(dir_ / "keys/secret.key"), "short");
}

TEST_F(StartupTest, ServesHealthAndRefusesAnOccupiedPort) {
  const int port = testing::free_port();
  auto environment = env();
  environment["KESTROVA_SERVER_PORT"] = std::to_string(port);
  environment["KESTROVA_SERVER_HOST"] = "127.0.0.1";
  auto server = start(environment);
  ASSERT_TRUE(server.wait_for_output("Starting server on 127.0.0.1:" + std::to_string(port), 30s))
      << server.stdout_text();
  EXPECT_THAT(server.stdout_text(), HasSubstr("Starting integration scheduler"));

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(5s);
  auto health = client.Get("/health");
  for (int attempt = 0; attempt < 100 && !health; ++attempt) {
    std::this_thread::sleep_for(50ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"healthy"})");

  // A second process on the same port runs its start-up, then ends.
  testing::TempDir other;
  auto second_env = environment;
  second_env["KESTROVA_DATABASE_PATH"] = (other / "k.db").string();
  second_env["KESTROVA_FILE_LOGGER_FILENAME"] = (other / "k.log").string();
  testing::ChildProcess second(KESTROVA_BINARY, {}, second_env, other.path());
  ASSERT_EQ(second.wait(30s), 1);
  EXPECT_THAT(second.stdout_text(), HasSubstr("✓ Migrations completed successfully"));
  EXPECT_THAT(second.stdout_text(), HasSubstr("Server error: "));

  server.signal(SIGTERM);
  ASSERT_EQ(server.wait(30s), 0) << server.stderr_text();
}

TEST_F(StartupTest, APortOutOfRangeIsAnErrorAndPortZeroNamesTheBoundPort) {
  for (const std::string port : {"87650", "-1"}) {
    auto environment = env();
    environment["KESTROVA_SERVER_PORT"] = port;
    auto refused = start(environment);
    ASSERT_EQ(refused.wait(30s), 1) << port;
    EXPECT_THAT(refused.stdout_text(),
                HasSubstr("Server error: listen tcp 0.0.0.0:" + port + ": invalid port"));
  }

  auto environment = env();
  environment["KESTROVA_SERVER_HOST"] = "127.0.0.1";
  auto server = start(environment);  // port 0
  ASSERT_TRUE(server.wait_for_output("Server listening on 127.0.0.1:", 30s))
      << server.stdout_text();
  const std::string out = server.stdout_text();
  const auto at = out.find("Server listening on 127.0.0.1:") +
                  std::string("Server listening on 127.0.0.1:").size();
  const int bound = std::stoi(out.substr(at));
  EXPECT_GT(bound, 0);
  httplib::Client client("127.0.0.1", bound);
  client.set_connection_timeout(2s);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  server.signal(SIGTERM);
  ASSERT_EQ(server.wait(30s), 0) << server.stderr_text();
}

}  // namespace
}  // namespace kestrova
