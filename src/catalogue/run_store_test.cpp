// The run history's write side: a run's row from start to end, its changes
// written many to a statement, and the pruning per integration.

#include "catalogue/run_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

// GoogleTest builds a new fixture for each test, so each has its own catalogue and the run ids
// start again at 1. The pruning test with the default limit relies on that.
class RunStoreTest : public ::testing::Test {
 protected:
  // The return type follows `fn`, so the same helper serves calls that give a Status, an id or a
  // whole run.
  template <typename Fn>
  auto on_conn(Fn&& fn) {
    return catalogue_.db->run([&](Conn& conn) { return fn(conn); });
  }
  // Adds a run with the struct's defaults: started through the API and still "running".
  std::int64_t start_run(std::int32_t integration_id) {
    auto id = on_conn([&](Conn& conn) {
      return insert_run(conn, catalogue::Run{.integration_id = integration_id});
    });
    if (!id) throw std::runtime_error(id.error().message());
    return *id;
  }
  // Collects the first column of each row in the order the query gives, so a test that compares a
  // list needs an ORDER BY.
  std::vector<std::int64_t> column(const std::string& sql) {
    std::vector<std::int64_t> values;
    auto read = on_conn([&](Conn& conn) {
      return conn.query(sql, [&](const Row& row) { values.push_back(row.int64(0)); });
    });
    if (!read) throw std::runtime_error(read.error().message());
    return values;
  }

  testing::TempCatalogue catalogue_;
};

TEST_F(RunStoreTest, ARunIsRunningFromItsStartAndCarriesItsEndOnceFinished) {
  auto id = on_conn([](Conn& conn) {
    return insert_run(conn, catalogue::Run{.integration_id = 4, .trigger = RunTrigger::kSchedule});
  });
  ASSERT_TRUE(id) << id.error().message();

  auto running = on_conn([&](Conn& conn) { return get_run(conn, *id); });
  ASSERT_TRUE(running) << running.error().message();
  EXPECT_EQ(running->integration_id, 4);
  EXPECT_EQ(running->trigger, RunTrigger::kSchedule);
  EXPECT_EQ(running->outcome, RunOutcome::kRunning);
  // The test gave no start time; insert_run filled in the present one.
  EXPECT_TRUE(running->started_at);
  EXPECT_FALSE(running->ended_at);

  // Starting from the stored run keeps its id, by which finish_run finds the row.
  catalogue::Run ended = *running;
  ended.outcome = RunOutcome::kBlocked;
  ended.fetched = 10;
  ended.created = 1;
  ended.updated = 2;
  // Equal to `updated`, as the three counts by kind must add up to it.
  ended.price_updates = 2;
  ended.zeroed = 3;
  ended.failed = 4;
  ended.requests = 5;
  ended.message = "Fetch shrank";
  ASSERT_TRUE(on_conn([&](Conn& conn) { return finish_run(conn, ended); }));
  auto read = on_conn([&](Conn& conn) { return get_run(conn, *id); });
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->outcome, RunOutcome::kBlocked);
  EXPECT_TRUE(read->ended_at);
  EXPECT_EQ(
      std::vector<std::int64_t>({read->fetched, read->created, read->updated, read->price_updates,
                                 read->zeroed, read->failed, read->requests}),
      std::vector<std::int64_t>({10, 1, 2, 2, 3, 4, 5}));
  EXPECT_EQ(read->message, "Fetch shrank");

  // This id was never given out, so both the UPDATE and the SELECT must report not found.
  ended.id = *id + 1;
  auto missing = on_conn([&](Conn& conn) { return finish_run(conn, ended); });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::kNotFound));
  EXPECT_TRUE(
      on_conn([&](Conn& conn) { return get_run(conn, *id + 1); }).error().is(ErrorKind::kNotFound));
}

TEST_F(RunStoreTest, ChangesAreStoredInOrderWithTheirAbsentValuesAsNull) {
  const std::int64_t run_id = start_run(1);
  // More than one multi-row statement plus a remainder.
  std::vector<RunChange> changes;
  // The count of 123 takes both paths of add_run_changes: products 1 to 100 go in two full
  // statements, 101 to 123 in statements of one row.
  for (int i = 0; i < 123; ++i) {
    changes.push_back({.run_id = run_id,
                       .product_id = i + 1,
                       .shop_product_id = std::to_string(1000 + i),
                       .kind = ChangeKind::kStock,
                       .old_stock = i,
                       .new_stock = i + 1});
  }
  // Sits inside the first full statement, so values bound to a wrong position would show up in it
  // or its neighbours. The quotes, the semicolon and the Polish letters must come back unchanged,
  // and the error must be dropped because the kind is not kFailed.
  changes[5] = {.run_id = run_id,
                .product_id = 6,
                .name = "Wkrętarka; \"mała\"",
                .sku = "W-6",
                .ean = "5901234123457",
                .kind = ChangeKind::kCreated,
                .new_price = 12.5,
                .new_stock = 3,
                .error = "not kept for a created product"};
  // Sets neither prices nor stock, which must be stored as NULL, and leaves the texts empty, which
  // must stay empty texts.
  changes[7] = {
      .run_id = run_id, .product_id = 8, .kind = ChangeKind::kFailed, .error = "HTTP 500"};
  ASSERT_TRUE(on_conn([&](Conn& conn) { return add_run_changes(conn, changes); }));

  // Sorting by id gives the order of insertion, so a batch stored out of turn would break the run
  // from 1 to 123.
  EXPECT_EQ(column("SELECT product_id FROM run_changes ORDER BY id"), [] {
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 123; ++i) ids.push_back(i);
    return ids;
  }());
  // Joins the ten columns into one text with a bar after each. quote() makes a NULL visible in the
  // last five, while an empty text in the first five leaves nothing before its bar.
  auto row = [&](std::int32_t product_id) {
    return on_conn([&](Conn& conn) {
      return conn.query_row(
          "SELECT shop_product_id, name, sku, ean, kind, quote(old_price), quote(new_price), "
          "quote(old_stock), quote(new_stock), quote(error) FROM run_changes WHERE product_id = ?",
          [](const Row& r) {
            std::string out;
            for (int col = 0; col < 10; ++col) out += r.text(col) + "|";
            return out;
          },
          product_id);
    });
  };
  EXPECT_EQ(*row(6), "|Wkrętarka; \"mała\"|W-6|5901234123457|created|NULL|12.5|NULL|3|NULL|");
  EXPECT_EQ(*row(8), "||||failed|NULL|NULL|NULL|NULL|'HTTP 500'|");
  // The last change, stored by a statement of one row: i is 122, so the shop id is 1000 + 122 and
  // the stock goes from 122 to 123.
  EXPECT_EQ(*row(123), "1122||||stock|NULL|NULL|122|123|NULL|");
}

TEST_F(RunStoreTest, RunsLeftRunningEndAsFailedWithTheCountsOfTheirRecordedChanges) {
  // Two runs of the same integration, so only the outcome can tell which of them is to be closed.
  const std::int64_t interrupted = start_run(1);
  const std::int64_t finished = start_run(1);
  ASSERT_TRUE(on_conn([&](Conn& conn) {
    return finish_run(conn, {.id = finished, .outcome = RunOutcome::kSucceeded, .created = 9});
  }));
  std::vector<RunChange> changes;
  // Each kind once and zeroed twice. The price, stock and price_stock changes together make the 3
  // expected in `updated`; zeroed must be 2 and the others 1.
  for (ChangeKind kind :
       {ChangeKind::kCreated, ChangeKind::kPrice, ChangeKind::kStock, ChangeKind::kPriceStock,
        ChangeKind::kZeroed, ChangeKind::kZeroed, ChangeKind::kFailed}) {
    changes.push_back({.run_id = interrupted, .product_id = 1, .kind = kind});
  }
  ASSERT_TRUE(on_conn([&](Conn& conn) { return add_run_changes(conn, changes); }));

  ASSERT_TRUE(on_conn([](Conn& conn) { return close_interrupted_runs(conn, "Program stopped"); }));
  auto closed = on_conn([&](Conn& conn) { return get_run(conn, interrupted); });
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ(closed->outcome, RunOutcome::kFailed);
  EXPECT_TRUE(closed->ended_at);
  EXPECT_EQ(closed->message, "Program stopped");
  EXPECT_EQ(std::vector<std::int64_t>({closed->created, closed->updated, closed->price_updates,
                                       closed->stock_updates, closed->price_stock_updates,
                                       closed->zeroed, closed->failed}),
            std::vector<std::int64_t>({1, 3, 1, 1, 1, 2, 1}));
  // This run has created = 9 but no recorded changes. Had it been recounted, the 9 would be gone,
  // so the value shows that finished runs are left alone.
  auto kept = on_conn([&](Conn& conn) { return get_run(conn, finished); });
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->outcome, RunOutcome::kSucceeded);
  EXPECT_EQ(kept->created, 9);
}

TEST_F(RunStoreTest, PruningKeepsTheNewestRunsOfTheIntegrationWithTheirChanges) {
  std::vector<std::int64_t> first;
  // The two integrations take turns, so their ids interleave: 1, 3, 5, 7, 9 for the first and 2,
  // 4, 6, 8, 10 for the second. A cut that forgot the integration would delete runs of the other
  // one too.
  for (int i = 0; i < 5; ++i) {
    first.push_back(start_run(1));
    const std::int64_t other = start_run(2);
    const RunChange changes[] = {{.run_id = first.back(), .product_id = i},
                                 {.run_id = other, .product_id = i}};
    ASSERT_TRUE(on_conn([&](Conn& conn) { return add_run_changes(conn, changes); }));
  }
  // The third newest of 1, 3, 5, 7, 9 is 5, so runs 1 and 3 go and the list from first[2] on
  // stays.
  ASSERT_TRUE(on_conn([](Conn& conn) { return prune_runs(conn, 1, 3); }));
  ASSERT_TRUE(on_conn([](Conn& conn) { return prune_runs(conn, 7, 3); }));  // no runs at all

  EXPECT_EQ(column("SELECT id FROM runs WHERE integration_id = 1 ORDER BY id"),
            std::vector<std::int64_t>(first.begin() + 2, first.end()));
  EXPECT_EQ(column("SELECT COUNT(*) FROM runs WHERE integration_id = 2"),
            std::vector<std::int64_t>{5});
  // Looks only at runs that still exist, so it shows that the kept ones have their changes;
  // changes left behind by deleted runs would show in the total below.
  EXPECT_EQ(column("SELECT DISTINCT run_id FROM run_changes WHERE run_id IN (SELECT id FROM runs "
                   "WHERE integration_id = 1) ORDER BY run_id"),
            std::vector<std::int64_t>(first.begin() + 2, first.end()));
  // Ten changes were added, one for each run, and the two deleted runs took theirs along.
  EXPECT_EQ(column("SELECT COUNT(*) FROM run_changes"), std::vector<std::int64_t>{8});
}

TEST_F(RunStoreTest, PruningByDefaultKeepsFiveHundredRuns) {
  // Makes 502 runs with the ids 1 to 502. The 500th newest is 3, so just 1 and 2 are deleted.
  for (std::size_t i = 0; i < kKeptRuns + 2; ++i) start_run(3);
  ASSERT_TRUE(on_conn([](Conn& conn) { return prune_runs(conn, 3); }));
  EXPECT_EQ(column("SELECT COUNT(*) FROM runs"), std::vector<std::int64_t>{500});
  EXPECT_EQ(column("SELECT MIN(id) FROM runs"), std::vector<std::int64_t>{3});
}

}  // namespace
}  // namespace kestrova::catalogue
