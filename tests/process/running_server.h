#pragma once
// For process tests: the built binary serving its API on a free loopback
// port, with its catalogue and logs in a test's folder, and the API calls
// that set up and run integrations.

#include <signal.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

inline nlohmann::json post(httplib::Client& client, const std::string& path,
                           const nlohmann::json& body, int want_status) {
  auto answer = client.Post(path, body.dump(), "application/json");
  EXPECT_TRUE(answer) << path;
  if (!answer) return {};
  EXPECT_EQ(answer->status, want_status) << path << " " << answer->body;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

// An XML feed wholesaler, a PrestaShop platform and the integration from
// one to the other, created through the API, as their answers.
struct RunRows {
  nlohmann::json wholesaler;
  nlohmann::json platform;
  nlohmann::json integration;
};

inline RunRows create_run(httplib::Client& api, const std::string& feed_url,
                          const nlohmann::json& shop_settings) {
  RunRows run;
  run.wholesaler = post(
      api, "/api/wholesalers/create",
      {{"name", "AW"}, {"type", "aw_narzedzia_xml"}, {"config", {{"feedUrl", feed_url}}}}, 201);
  run.platform = post(api, "/api/platforms/create",
                      {{"name", "Sklep"}, {"type", "prestashop"}, {"config", shop_settings}}, 201);
  run.integration = post(api, "/api/integrations/create",
                         {{"name", "AW → Sklep"},
                          {"wholesalerId", run.wholesaler["id"]},
                          {"platformId", run.platform["id"]}},
                         201);
  return run;
}

struct RunningServer {
  RunningServer(const TempDir& dir, std::map<std::string, std::string> extra_env = {})
      : port(free_port()),
        process(KESTROVA_BINARY, {}, environment(dir, port, std::move(extra_env)), dir.path()),
        api("127.0.0.1", port) {
    using namespace std::chrono_literals;
    api.set_read_timeout(30s);
    EXPECT_TRUE(process.wait_for_output("Starting server on", 30s)) << process.stdout_text();
    for (int attempt = 0; attempt < 100 && !api.Get("/api/health"); ++attempt) {
      std::this_thread::sleep_for(50ms);
    }
  }
  static std::map<std::string, std::string> environment(const TempDir& dir, int port,
                                                        std::map<std::string, std::string> env) {
    env["KESTROVA_DATABASE_PATH"] = (dir / "k.db").string();
    env["KESTROVA_FILE_LOGGER_FILENAME"] = (dir / "k.log").string();
    env["KESTROVA_SECRET_KEY_FILE"] = (dir / "secret.key").string();
    env["KESTROVA_SERVER_HOST"] = "127.0.0.1";
    env["KESTROVA_SERVER_PORT"] = std::to_string(port);
    return env;
  }

  // Starts a run of the integration through the API.
  // query: appended to the execute path ("?confirmShrink=true").
  void start_run(int integration_id, const std::string& query = "") {
    const nlohmann::json started =
        post(api, "/api/integrations/" + std::to_string(integration_id) + "/execute" + query,
             nlohmann::json::object(), 202);
    EXPECT_EQ(started["message"], "Integration execution started");
  }

  // The ids of the integration's run-log lines whose level is not "info":
  // the last line of each finished run.
  std::set<int> final_line_ids(int integration_id) {
    std::set<int> ids;
    auto logs = api.Get("/api/logs?integration_id=" + std::to_string(integration_id));
    if (!logs) return ids;
    const nlohmann::json page = nlohmann::json::parse(logs->body, nullptr, false);
    if (!page.is_object() || !page.contains("data")) return ids;
    for (const auto& line : page["data"]) {
      if (line["level"] != "info") ids.insert(line["id"].get<int>());
    }
    return ids;
  }

  // Waits for a run's last log line, the one whose level is not "info",
  // among the lines not in `earlier` (those of runs before it).
  nlohmann::json final_line(int integration_id, const std::set<int>& earlier = {}) {
    using namespace std::chrono_literals;
    const std::string id = std::to_string(integration_id);
    for (int attempt = 0; attempt < 600; ++attempt) {
      auto logs = api.Get("/api/logs?integration_id=" + id);
      if (logs) {
        const nlohmann::json page = nlohmann::json::parse(logs->body, nullptr, false);
        if (page.is_object() && page.contains("data")) {
          for (const auto& line : page["data"]) {
            if (line["level"] != "info" && !earlier.contains(line["id"].get<int>())) return line;
          }
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << process.stdout_text();
    return {};
  }

  // Runs the integration and returns that run's last log line.
  nlohmann::json execute(int integration_id, const std::string& query = "") {
    const std::set<int> earlier = final_line_ids(integration_id);
    start_run(integration_id, query);
    return final_line(integration_id, earlier);
  }

  void stop() {
    using namespace std::chrono_literals;
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(30s), 0) << process.stderr_text();
  }

  int port;
  ChildProcess process;
  httplib::Client api;
};

}  // namespace kestrova::testing
