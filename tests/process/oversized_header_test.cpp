// The running binary against header fields too large to store: each request
// is refused on its own connection, and the server keeps answering.

#include <signal.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/raw_connection.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

TEST(OversizedHeaderTest, EachRequestIsRefusedAndTheServerStillAnswersHealth) {
  testing::TempDir dir;
  const int port = testing::free_port();
  testing::ChildProcess server(KESTROVA_BINARY, {},
                               {
                                   {"KESTROVA_DATABASE_PATH", (dir / "k.db").string()},
                                   {"KESTROVA_FILE_LOGGER_FILENAME", (dir / "k.log").string()},
                                   {"KESTROVA_SECRET_KEY_FILE", (dir / "secret.key").string()},
                                   {"KESTROVA_SERVER_HOST", "127.0.0.1"},
                                   {"KESTROVA_SERVER_PORT", std::to_string(port)},
                               },
                               dir.path());
  ASSERT_TRUE(server.wait_for_output("Starting server on", 30s)) << server.stdout_text();
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(5s);
  auto health = client.Get("/health");
  for (int attempt = 0; attempt < 100 && !health; ++attempt) {
    std::this_thread::sleep_for(50ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);

  const struct {
    const char* label;
    std::string field;
  } cases[] = {
      {"long name", std::string(65534, 'n') + ": v"},
      {"long value", "X-Long: " + std::string(65534, 'v')},
      {"long name and value", std::string(70000, 'n') + ": " + std::string(70000, 'v')},
  };
  for (const auto& c : cases) {
    testing::RawConnection raw(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(raw.connected()) << c.label;
    ASSERT_TRUE(raw.send("GET /api/logs HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.field + "\r\n\r\n"))
        << c.label;
    EXPECT_THAT(raw.receive_all(5s), StartsWith("HTTP/1.1 431")) << c.label;
  }

  health = client.Get("/health");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, R"({"status":"healthy"})");

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(30s), 0) << server.stderr_text();
}

}  // namespace
}  // namespace kestrova
