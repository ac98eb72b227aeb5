/*
 * Tests the claim of a run and the start-up reset on a temporary catalogue database. The fixture
 * adds integrations and sets their status with raw SQL, which allows values the enum's texts do
 * not cover, such as NULL or "Running". Each test then calls the functions through Db::run and
 * reads the status back in its quoted SQL form.
 */
#include "catalogue/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/record_ops.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

class RunStateTest : public ::testing::Test {
 protected:
  // An integration whose status column holds `status_sql` (an SQL value).
  std::int32_t add_integration(const std::string& status_sql = "'idle'") {
    // The counter gives each wholesaler a name of its own when a test adds several integrations;
    // the platforms share one name.
    Wholesaler wholesaler{.name = "w" + std::to_string(++rows_), .type = "aw_narzedzia_xml"};
    Platform platform{.name = "p", .type = "ido-sell"};
    must(insert(db(), wholesaler));
    must(insert(db(), platform));
    Integration integration{
        .name = "job", .wholesaler_id = wholesaler.id, .platform_id = platform.id};
    const auto id = must(insert(db(), integration));
    // The status is spliced in as SQL, not bound as a text, so a caller can pass NULL as well as a
    // literal with its quotes.
    sql("UPDATE integrations SET status = " + status_sql + " WHERE id = " + std::to_string(id));
    return id;
  }

  void sql(const std::string& statement) {
    auto done = db().run([&](Conn& conn) { return conn.exec(statement); });
    if (!done) throw std::runtime_error(done.error().message());
  }
  // The stored status, "NULL" for NULL.
  std::string status(std::int32_t id) {
    return must(db().run([&](Conn& conn) {
      // quote() returns NULL as the word NULL and puts texts in single quotes, so NULL and the
      // empty text read differently.
      return conn.query_value<std::string>("SELECT quote(status) FROM integrations WHERE id = ?",
                                           id);
    }));
  }
  Result<bool> claim(std::int32_t id) {
    return db().run([&](Conn& conn) { return claim_run(conn, id); });
  }

  // Throws because ASSERT macros work only in functions that return void; GoogleTest reports the
  // exception as a failure of the test.
  template <typename T>
  static T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().message());
    return *result;
  }
  Db& db() { return *catalogue_.db; }

  testing::TempCatalogue catalogue_;
  int rows_ = 0;
};

TEST_F(RunStateTest, OneOfManyRacingClaimsWins) {
  constexpr int kClaimers = 16;
  const auto id = add_integration();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> go{false};
    std::atomic<int> won{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> claimers;
    for (int i = 0; i < kClaimers; ++i) {
      claimers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        auto claimed = claim(id);
        if (!claimed)
          ++failed;
        else if (*claimed)
          ++won;
      });
    }
    go = true;
    for (auto& claimer : claimers) claimer.join();
    // Of 16 claims one changes the row and 15 return false. A database error counts as failed, so
    // it cannot pass for a lost race.
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(status(id), "'running'");
    // The run's end makes the integration claimable again.
    ASSERT_TRUE(db().run(
        [&](Conn& conn) { return set_integration_status(conn, id, IntegrationStatus::kIdle); }));
  }
}

TEST_F(RunStateTest, StatusesThatRefuseAClaim) {
  struct Case {
    const char* status_sql;
    bool want;
  };
  const Case cases[] = {
      {"'idle'", true},    {"NULL", true},       {"''", true},
      {"'Running'", true}, {"'running'", false}, {"'stopping'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_sql);
    const auto id = add_integration(c.status_sql);
    EXPECT_EQ(claim(id), c.want);
    // A refused claim must leave the status as it was.
    EXPECT_EQ(status(id), c.want ? "'running'" : std::string(c.status_sql));
  }
  // No row has this id, so the UPDATE changes nothing: the answer is false, not an error.
  EXPECT_EQ(claim(404), false);
}

TEST_F(RunStateTest, StartUpResetFreesOnlyRunsInProgress) {
  struct Case {
    const char* status_sql;
    const char* want;
  };
  const Case cases[] = {
      {"'running'", "'idle'"}, {"'stopping'", "'idle'"},   {"'idle'", "'idle'"},
      {"NULL", "NULL"},        {"'Running'", "'Running'"},
  };
  std::vector<std::int32_t> ids;
  // The rows are all in place before the single reset, which works on the whole table and must
  // pick out the right ones.
  for (const auto& c : cases) ids.push_back(add_integration(c.status_sql));

  ASSERT_TRUE(db().run(reset_interrupted_runs));

  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(status(ids[i]), cases[i].want) << cases[i].status_sql;
  }
}

}  // namespace
}  // namespace kestrova::catalogue
