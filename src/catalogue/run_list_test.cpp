// Run history as the API reads it: runs, a run's changes under a filter,
// read a page at a time or through a cursor, their counts, and a run's log
// lines.

#include "catalogue/run_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/record_ops.h"
#include "catalogue/run_change_totals.h"
#include "catalogue/run_store.h"
#include "catalogue/testing/run_rows.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

using testing::add_changes;
using testing::add_log_line;
using testing::add_run;
using ::testing::ElementsAreArray;

// Unwraps a result or throws its error message. GoogleTest reports the exception as a failure of
// the running test, so setup steps need no check of their own.
template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

// GoogleTest builds a new fixture object for each test, so catalogue_ is new each time as well.
// Tests that spell out ids, such as 1 to 6 for the changes, depend on that.
class RunListTest : public ::testing::Test {
 protected:
  // Returns what fn returned inside Db::run, so the caller can pass it to must() or look at the
  // error itself.
  template <typename Fn>
  auto on_conn(Fn&& fn) {
    return catalogue_.db->run([&](Conn& conn) { return fn(conn); });
  }

  // The wholesaler and the platform are inserted first because the integration's row carries their
  // ids.
  std::int32_t add_integration(std::string name) {
    Wholesaler wholesaler{.name = name + " source", .type = "aw_narzedzia_xml"};
    Platform platform{.name = name + " shop", .type = "ido-sell", .config = "{}"};
    Integration integration{.name = name,
                            .wholesaler_id = must(insert(*catalogue_.db, wholesaler)),
                            .platform_id = must(insert(*catalogue_.db, platform)),
                            .config = "{}"};
    return must(insert(*catalogue_.db, integration));
  }

  std::int64_t run_of(std::int32_t integration_id, RunOutcome outcome = RunOutcome::kSucceeded) {
    return add_run(*catalogue_.db, {.integration_id = integration_id, .outcome = outcome});
  }

  // The ids of the changes in a page or batch.
  static std::vector<std::int64_t> ids(const std::vector<RunChange>& changes) {
    std::vector<std::int64_t> out;
    for (const auto& change : changes) out.push_back(change.id);
    return out;
  }

  Db& db() { return *catalogue_.db; }

  testing::TempCatalogue catalogue_;
};

// The runs are added in the order a, b, c, d, so newest first means d, c, b, a. Only b belongs to
// the second integration, and each of the outcomes failed and running occurs once.
TEST_F(RunListTest, ListsRunsNewestFirstByIntegrationAndOutcomeWithTheCurrentName) {
  const std::int32_t shop = add_integration("Shop");
  const std::int32_t other = add_integration("Other");
  const std::int64_t a = run_of(shop, RunOutcome::kFailed);
  const std::int64_t b = run_of(other);
  const std::int64_t c = run_of(shop);
  const std::int64_t d = run_of(shop, RunOutcome::kRunning);

  // One cache serves all the cases, so a total kept for one filter must not be given out for
  // another: the first case expects 4 and the second 3.
  TotalCache totals;
  const struct {
    RunFilter filter;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {{}, {d, c, b, a}},
      {{.integration_id = shop}, {d, c, a}},
      {{.outcome = RunOutcome::kSucceeded}, {c, b}},
      {{.integration_id = shop, .outcome = RunOutcome::kFailed}, {a}},
      {{.integration_id = 99}, {}},
  };
  for (const auto& t : cases) {
    const std::string label =
        fmt::format("integration {} outcome {}", t.filter.integration_id.value_or(0),
                    t.filter.outcome ? outcome_text(*t.filter.outcome) : "");
    auto page = must(on_conn([&](Conn& conn) { return list_runs(conn, t.filter, 50, 0); }));
    std::vector<std::int64_t> got;
    for (const auto& item : page) got.push_back(item.run.id);
    EXPECT_EQ(got, t.ids) << label;
    EXPECT_EQ(must(on_conn([&](Conn& conn) { return count_runs(conn, totals, t.filter); })),
              static_cast<std::int64_t>(t.ids.size()))
        << label;
  }
  // With four runs, offset 3 leaves only the oldest, although the limit would allow three.
  auto second_page = must(on_conn([](Conn& conn) { return list_runs(conn, {}, 3, 3); }));
  ASSERT_EQ(second_page.size(), 1u);
  EXPECT_EQ(second_page[0].run.id, a);

  // Run b outlives its integration. In the order d, c, b, a it stands third, so it is checked at
  // index 2 below.
  ASSERT_TRUE(on_conn([&](Conn& conn) { return remove<Integration>(conn, other); }));
  auto named = must(on_conn([&](Conn& conn) { return list_runs(conn, {}, 50, 0); }));
  EXPECT_EQ(named[0].integration_name, "Shop");
  EXPECT_EQ(named[2].integration_name, "") << "the integration is gone";
}

// The counts run from 1 to 6 with no value used twice, so a column read from the wrong position
// shows up as a wrong number.
TEST_F(RunListTest, GetsOneRunWithEveryColumn) {
  const std::int32_t shop = add_integration("Shop");
  const catalogue::Run stored{
      .integration_id = shop,
      .trigger = RunTrigger::kSchedule,
      .outcome = RunOutcome::kBlocked,
      .started_at = must(common::parse_catalogue_time("2025-03-14 10:00:00+01:00")),
      .ended_at = must(common::parse_catalogue_time("2025-03-14 10:01:30.25+01:00")),
      .fetched = 1,
      .created = 2,
      .updated = 3,
      .zeroed = 4,
      .failed = 5,
      .requests = 6,
      .message = "Stopped by the shrink guard"};
  const std::int64_t id = add_run(db(), stored);

  auto item = must(on_conn([&](Conn& conn) { return get_run_item(conn, id); }));
  // The stored run has no id of its own yet; the one add_run returned completes the expected
  // record.
  catalogue::Run expected = stored;
  expected.id = id;
  EXPECT_EQ(item.integration_name, "Shop");
  EXPECT_EQ(item.run.trigger, expected.trigger);
  EXPECT_EQ(item.run.outcome, expected.outcome);
  EXPECT_EQ(item.run.started_at, expected.started_at);
  EXPECT_EQ(item.run.ended_at, expected.ended_at);
  EXPECT_EQ(std::tie(item.run.id, item.run.integration_id, item.run.fetched, item.run.created,
                     item.run.updated, item.run.zeroed, item.run.failed, item.run.requests,
                     item.run.message),
            std::tie(expected.id, expected.integration_id, expected.fetched, expected.created,
                     expected.updated, expected.zeroed, expected.failed, expected.requests,
                     expected.message));

  // The catalogue holds a single run, so the next id is free and the lookup has to report not
  // found rather than an empty item.
  auto missing = on_conn([&](Conn& conn) { return get_run_item(conn, id + 1); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

// Gives each test two runs with interleaved changes. run_ is finished with its counts on its row,
// so tests can compare what is read from the row with what is counted from the changes.
class RunChangesTest : public RunListTest {
 protected:
  void SetUp() override {
    run_ = run_of(add_integration("Shop"));
    const std::int64_t other = run_of(1);
    // The other run's rows sit between this run's, as with two runs at once.
    add_changes(db(), {
                          change(run_, ChangeKind::kCreated, "Drill 18V", "5901234123457"),
                          change(other, ChangeKind::kPrice, "Drill other", "5900000000001"),
                          change(run_, ChangeKind::kPrice, "Saw 50% off", "5901111111111"),
                          change(run_, ChangeKind::kPrice, "HAMMER drill", "4006381333931"),
                          change(run_, ChangeKind::kStock, "Glue", "5907777123400"),
                          change(run_, ChangeKind::kFailed, "Tape_x", ""),
                      });
    // Ended with its counts on its row, as a run ends.
    auto counts = must(on_conn([&](Conn& conn) { return count_changes_by_kind(conn, run_); }));
    catalogue::Run ended{.id = run_, .outcome = RunOutcome::kSucceeded};
    // The five changes of run_ are 1 created, 2 price, 1 stock and 1 failed, which makes updated 2
    // + 1 + 0 = 3.
    set_change_counts(ended, counts);
    ASSERT_TRUE(on_conn([&](Conn& conn) { return finish_run(conn, ended); }));
  }

  // Sets only what the filters and counts look at; the remaining fields keep their defaults.
  static RunChange change(std::int64_t run_id, ChangeKind kind, std::string name, std::string ean) {
    return {.run_id = run_id, .name = std::move(name), .ean = std::move(ean), .kind = kind};
  }

  std::int64_t run_ = 0;
};

// The searches show LIKE at work. "drill" finds both "Drill 18V" and "HAMMER drill", and "3931"
// matches the end of an EAN. The wildcards count as such: "50%" asks for 50 followed by anything,
// which only id 3 has, and "_" stands for any one character, so it matches all five changes and
// not just "Tape_x".
TEST_F(RunChangesTest, FiltersByKindAndNameOrEanAndPagesInIdOrder) {
  // Ids 1..6 in SetUp's order; 2 is the other run's.
  const struct {
    ChangeFilter filter;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {{}, {1, 3, 4, 5, 6}},
      {{.kind = ChangeKind::kPrice}, {3, 4}},
      {{.kind = ChangeKind::kZeroed}, {}},
      {{.search = "drill"}, {1, 4}},
      {{.search = "5901"}, {1, 3}},
      {{.search = "3931"}, {4}},
      {{.kind = ChangeKind::kPrice, .search = "drill"}, {4}},
      {{.search = "50%"}, {3}},
      {{.search = "_"}, {1, 3, 4, 5, 6}},
      {{.search = "none"}, {}},
  };
  for (const auto& t : cases) {
    const std::string label =
        fmt::format("kind {} search {}", t.filter.kind ? change_kind_text(*t.filter.kind) : "",
                    t.filter.search);
    EXPECT_THAT(ids(must(on_conn(
                    [&](Conn& conn) { return list_run_changes(conn, run_, t.filter, 50, 0); }))),
                ElementsAreArray(t.ids))
        << label;
    EXPECT_EQ(must(on_conn([&](Conn& conn) { return count_run_changes(conn, run_, t.filter); })),
              static_cast<std::int64_t>(t.ids.size()))
        << label;
  }
  // The offset skips 1 and 3 and the page takes 4 and 5. It counts only rows that match, so the
  // other run's id 2 uses up no place.
  EXPECT_THAT(
      ids(must(on_conn([&](Conn& conn) { return list_run_changes(conn, run_, {}, 2, 2); }))),
      ElementsAreArray({4, 5}));
}

TEST_F(RunChangesTest, CountsEveryKindOfTheRun) {
  auto counts = must(on_conn([&](Conn& conn) { return count_changes_by_kind(conn, run_); }));
  // The array follows the enum's values: 1 created, 2 price, 1 stock, none for price and stock
  // together, none zeroed, 1 failed. A count that ignored the run would give 3 for price, because
  // the other run has one too.
  EXPECT_THAT(counts.by_kind, ElementsAreArray({1, 2, 1, 0, 0, 1}));
  EXPECT_EQ(counts.of(ChangeKind::kPrice), 2);
  EXPECT_EQ(counts.total(), 5);
}

// The expected batches also fix when done() turns true. Five matches read by twos end with the
// short batch holding 6, while two matches read one at a time need a third, empty batch. A filter
// that matches nothing still yields one empty batch, since done() is false until the first read.
TEST_F(RunChangesTest, ACursorReadsEveryMatchingChangeOnceInBatches) {
  const struct {
    ChangeFilter filter;
    std::int64_t batch;
    std::vector<std::vector<std::int64_t>> batches;
  } cases[] = {
      {{}, 2, {{1, 3}, {4, 5}, {6}}},
      {{}, 5, {{1, 3, 4, 5, 6}, {}}},  // a full last batch needs one more to see the end
      {{}, 9, {{1, 3, 4, 5, 6}}},
      {{.kind = ChangeKind::kPrice}, 1, {{3}, {4}, {}}},
      {{.search = "drill"}, 1, {{1}, {4}, {}}},
      {{.kind = ChangeKind::kZeroed}, 3, {{}}},
  };
  for (const auto& t : cases) {
    const std::string label = fmt::format("kind {} search {} batch {}",
                                          t.filter.kind ? change_kind_text(*t.filter.kind) : "",
                                          t.filter.search, t.batch);
    RunChangeCursor cursor(run_, t.filter);
    std::vector<std::vector<std::int64_t>> got;
    // The bound of 10 ends the loop if the cursor never reports done, so such a case fails instead
    // of hanging.
    while (!cursor.done() && got.size() < 10) {
      got.push_back(ids(must(on_conn([&](Conn& conn) { return cursor.next(conn, t.batch); }))));
    }
    EXPECT_EQ(got, t.batches) << label;
  }
}

// Covers the three ways a figure is obtained: from the row for an ended run without search text,
// from the map for its searches, and by a new count for a running run.
TEST_F(RunChangesTest, AnEndedRunsTotalsAreKeptAndARunningRunsFollowItsNewChanges) {
  const std::int64_t running = run_of(1, RunOutcome::kRunning);
  add_changes(db(), {change(running, ChangeKind::kPrice, "Drill", "")});
  RunChangeTotals totals;
  // Returns five figures for a run: all changes, price changes, those matching "drill", price
  // changes matching "drill", and the price count taken from counts(). The last must equal the
  // second, as both rest on the same counts per kind.
  auto figures = [&](std::int64_t run_id) {
    return must(on_conn([&](Conn& conn) -> Result<std::vector<std::int64_t>> {
      // The run is read again on each call and in the same Db::run as its totals, which is what
      // RunChangeTotals asks of its callers.
      auto item = get_run_item(conn, run_id);
      if (!item) return fail(item.error());
      std::vector<std::int64_t> out;
      for (const ChangeFilter& filter :
           {ChangeFilter{}, ChangeFilter{.kind = ChangeKind::kPrice},
            ChangeFilter{.search = "drill"},
            ChangeFilter{.kind = ChangeKind::kPrice, .search = "drill"}}) {
        auto total = totals.total(conn, item->run, filter);
        if (!total) return fail(total.error());
        out.push_back(*total);
      }
      auto counts = totals.counts(conn, item->run);
      if (!counts) return fail(counts.error());
      out.push_back(counts->of(ChangeKind::kPrice));
      return out;
    }));
  };
  // Of the five changes, 3 and 4 are price changes, 1 and 4 match "drill", and only 4 is both.
  EXPECT_THAT(figures(run_), ElementsAreArray({5, 2, 2, 1, 2}));
  EXPECT_THAT(figures(running), ElementsAreArray({1, 1, 1, 1, 1}));

  // A row no ended run would get shows that its figures were kept.
  add_changes(db(), {change(run_, ChangeKind::kPrice, "Drill", ""),
                     change(running, ChangeKind::kPrice, "Drill", "")});
  // Counted again, run_ would give 6, 3, 3, 2, 3. The searches stay at 2 and 1 because the first
  // call to figures stored them in the map.
  EXPECT_THAT(figures(run_), ElementsAreArray({5, 2, 2, 1, 2}));
  // The added change meets all the filters, so each figure goes from 1 to 2; nothing was kept from
  // the first call.
  EXPECT_THAT(figures(running), ElementsAreArray({2, 2, 2, 2, 2}));
}

// Between the run's two lines lie one that belongs to no run and one of the next run id. Both have
// to be left out of the list and of the count.
TEST_F(RunListTest, ListsARunsLogLinesOldestFirst) {
  const std::int64_t run = run_of(1);
  const std::int64_t first = add_log_line(db(), run, 1, "Started");
  add_log_line(db(), std::nullopt, 1, "Outside any run");
  add_log_line(db(), run + 1, 1, "Another run");
  const std::int64_t last = add_log_line(db(), run, 1, "Finished");

  auto lines = must(on_conn([&](Conn& conn) { return list_run_logs(conn, run, 50, 0); }));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].id, first);
  EXPECT_EQ(lines[0].message, "Started");
  EXPECT_EQ(lines[1].id, last);
  EXPECT_EQ(must(on_conn([&](Conn& conn) { return count_run_logs(conn, run); })), 2);
  // Limit 1 at offset 1 gives the run's second line, so the lines in between are not counted by
  // the offset either.
  EXPECT_EQ(must(on_conn([&](Conn& conn) { return list_run_logs(conn, run, 1, 1); }))[0].id, last);
}

}  // namespace
}  // namespace kestrova::catalogue
