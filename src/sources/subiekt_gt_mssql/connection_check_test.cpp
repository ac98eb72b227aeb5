/*
 * Runs check_connection end to end against a scripted fake SQL server, one table row per outcome.
 * Each case starts from the same working script and settings, changes the few members that provoke
 * its outcome, and compares the flag, the code and part of the message. The log goes to a memory
 * sink, so the same loop can also look for the password in what was logged.
 */
#include "sources/subiekt_gt_mssql/connection_check.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/process_log.h"
#include "sources/subiekt_gt_mssql/connection_text.h"
#include "sources/subiekt_gt_mssql/testing/erp_database.h"
#include "sources/subiekt_gt_mssql/testing/fake_sql_server.h"

namespace kestrova::sources::subiekt_gt {
namespace {

using testing::erp_script;
using testing::FakeSqlServer;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Short limits keep a case that gets no answer from holding up the test run for the far longer
// default times.
constexpr OdbcLimits kTestLimits{.login = 3s, .query = 3s};
// Holds ';' and '=', which would split a connection text if carried bare, and a letter outside
// Latin-1, so the accepted case also shows the login's encoding surviving.
constexpr const char* kPassword = "hasło;=sekret";

struct Case {
  std::string name;
  // Replaces whole top-level members of the script; nothing is merged below that level.
  Json script_changes;  // merged into the fake's script
  Json config_changes;  // merged into the settings; null removes a member
  // Points the settings at port 1 while the fake still runs on its own port.
  bool closed_port = false;
  bool ok = false;
  std::string code;
  // A substring, so the surrounding wording may change without touching the case.
  std::string message_part;
};

TEST(SubiektGtConnectionCheckTest, AnswersInTheOwnersWordsAndNeverShowsThePassword) {
  // Warehouses 1 and 2 carry the active flag and 3 does not; 9 is absent. Choosing 1, 3 and 9 must
  // therefore name 3 and 9 alone, treating an inactive id and an unknown one alike.
  const std::string warehouses =
      "INSERT INTO sl_Magazyn VALUES (1, 'MAG', 'Magazyn główny', 1), (2, 'SKL', 'Sklep', 1),"
      " (3, 'ARC', 'Archiwum', 0);";
  const std::vector<Case> cases = {
      {"accepted",
       {},
       {},
       false,
       true,
       "ok",
       "The database accepted the login; 2 active warehouses"},
      {"no server", {}, {{"server", nullptr}}, false, false, "missing_settings", "'server'"},
      {"no warehouses chosen",
       {},
       {{"warehouseIds", Json::array()}},
       false,
       false,
       "missing_settings",
       "'warehouseIds'"},
      {"wrong password",
       {{"logins", {{"kestrova", "other"}}}},
       {},
       false,
       false,
       "refused",
       "Login failed for user 'kestrova'"},
      {"nobody listens", {}, {}, true, false, "unreachable", "check the server address"},
      {"inactive warehouse",
       {},
       {{"warehouseIds", {1, 3, 9}}},
       false,
       false,
       "unexpected_answer",
       "warehouses 3, 9 are not active"},
      {"not a Subiekt database",
       {{"faults",
         {{{"match", "sl_Magazyn"},
           {"error", {{"number", 208}, {"message", "Invalid object name 'sl_Magazyn'."}}}}}}},
       {},
       false,
       false,
       "unexpected_answer",
       "Invalid object name 'sl_Magazyn'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json script = erp_script(warehouses);
    for (const auto& [key, value] : c.script_changes.items()) script[key] = value;
    // A new server for each case, so one case's faults or logins cannot reach the next; it must
    // exist before the settings, which take its port.
    FakeSqlServer erp(script);
    Json config = {{"server", "127.0.0.1"},  {"port", c.closed_port ? 1 : erp.port()},
                   {"database", "Firma"},    {"authType", "sql_server"},
                   {"username", "kestrova"}, {"password", kPassword},
                   {"warehouseIds", {1, 2}}};
    for (const auto& [key, value] : c.config_changes.items()) {
      // Erasing the member, rather than storing null, tests a setting that is truly absent.
      if (value.is_null()) {
        config.erase(key);
      } else {
        config[key] = value;
      }
    }
    auto sink = std::make_shared<common::MemorySink>();
    common::ProcessLog log{{sink}};

    const engine::CheckOutcome outcome = check_connection(config, log, kTestLimits, kFreeTdsDriver);

    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_THAT(outcome.message, HasSubstr(c.message_part));
    EXPECT_THAT(outcome.message, Not(HasSubstr(kPassword)));
    // The log is searched as well as the message, in failing and accepted cases alike.
    for (const auto& line : sink->messages()) EXPECT_THAT(line, Not(HasSubstr(kPassword)));
  }
}

}  // namespace
}  // namespace kestrova::sources::subiekt_gt
