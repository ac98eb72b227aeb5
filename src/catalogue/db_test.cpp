/*
 * Exercises the catalogue connection against real SQLite files: opening and refusing files,
 * binding and reading values, transactions, statement reuse and waiting between threads and
 * connections. Tests open a Db through the fixture or directly, work on it inside run or
 * transaction callbacks, and judge it by the returned results, by rows read back, by the files on
 * disk or by the captured log messages. Callbacks that return a value report trouble through
 * EXPECT checks or a failed result, since gtest's ASSERT macros contain a bare return and compile
 * only in functions returning void.
 */
#include "catalogue/db.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives a test its own folder and a log whose messages can be read back. Members are built in
// declaration order, so the sink exists before the log that is constructed from it.
class DbTest : public ::testing::Test {
 protected:
  // Returns nullptr after recording a failure, so callers follow up with ASSERT_TRUE before using
  // the pointer. The error text is evaluated only when the expectation fails, which matters
  // because a successful result holds no error to read.
  std::unique_ptr<Db> open_db(const std::filesystem::path& path) {
    auto db = Db::open(path.string(), log_);
    EXPECT_TRUE(db.has_value()) << db.error().message();
    return db ? std::move(*db) : nullptr;
  }

  testing::TempDir dir_;
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
};

TEST_F(DbTest, OpenCreatesWalFileWithForeignKeysAndLogs) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  auto settings = db->run([](Conn& c) -> Result<std::pair<std::string, std::int64_t>> {
    auto mode = c.query_value<std::string>("PRAGMA journal_mode");
    auto fk = c.query_value<std::int64_t>("PRAGMA foreign_keys");
    if (!mode || !fk) return fail("pragma failed");
    return std::pair{*mode, *fk};
  });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->first, "wal");
  EXPECT_EQ(settings->second, 1);
  // ElementsAre demands exactly this one message, so an extra line logged during opening would
  // fail here too.
  EXPECT_THAT(
      sink_->messages(),
      ElementsAre("✓ Database connection established (file: " + (dir_ / "k.db").string() + ")"));
  EXPECT_TRUE(db->close());
  // The Db object outlives its closed connection: Hold finds a null db_ under the lock and run
  // returns that error without calling the lambda.
  EXPECT_EQ(db->run([](Conn& c) { return c.exec("SELECT 1"); }).error().message(),
            "database is closed");
}

TEST_F(DbTest, EmptyPathMeansKestrovaDbInWorkingDirectory) {
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  auto db = Db::open("", log_);
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ((*db)->path(), "./kestrova.db");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "kestrova.db"));
}

// One file is shorter than SQLite's 100-byte header and the other is longer, so both a partial and
// a full header read are covered. The refusal comes from the first query in Db::open, hence the
// path prefix in the message.
TEST_F(DbTest, RefusesWhatIsNotADatabaseAndLeavesItUntouched) {
  const std::string garbage_long(4096, 'x');
  struct Case {
    std::string name;
    std::string contents;
  };
  const Case cases[] = {
      {"short.txt", "not a database\n"},
      {"long.txt", garbage_long},
  };
  for (const auto& c : cases) {
    auto path = dir_ / c.name;
    testing::write_file(path, c.contents);
    auto db = Db::open(path.string(), log_);
    ASSERT_FALSE(db) << c.name;
    EXPECT_EQ(db.error().message(),
              "failed to open database " + path.string() + ": file is not a database");
    EXPECT_EQ(testing::read_file(path), c.contents) << c.name;
    // A -wal file here would mean the journal mode was switched before the header was checked.
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << c.name;
  }
  EXPECT_TRUE(sink_->messages().empty());
}

// Only the prefix with the path is compared, as the reason after it is SQLite's own text.
TEST_F(DbTest, UnopenablePathsGiveAClearError) {
  testing::write_file(dir_ / "plain-file", "x");
  const std::filesystem::path paths[] = {
      dir_.path(),                   // a directory
      dir_ / "missing" / "k.db",     // a folder that does not exist
      dir_ / "plain-file" / "k.db",  // a file where a folder should be
  };
  for (const auto& path : paths) {
    auto db = Db::open(path.string(), log_);
    ASSERT_FALSE(db) << path;
    EXPECT_THAT(db.error().message(), HasSubstr("failed to open database " + path.string() + ": "));
  }
}

TEST_F(DbTest, StatementsBindReadAndReportErrors) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  auto status = db->run([](Conn& c) -> Status {
    if (auto s = c.exec("CREATE TABLE t (id integer PRIMARY KEY AUTOINCREMENT, i integer, "
                        "r real, s text, b blob, flag numeric, UNIQUE(s))");
        !s) {
      return s;
    }
    // The integer, 1,099,511,627,776, does not fit in 32 bits, so a narrowing bind or read would
    // show. The empty blob must come back as a value, distinct from the NULL of the second row.
    auto inserted = c.execute("INSERT INTO t (i, r, s, b, flag) VALUES (?, ?, ?, ?, ?)",
                              std::int64_t{1} << 40, 2.5, "text", Blob{""}, true);
    EXPECT_EQ(inserted.value(), 1);
    EXPECT_EQ(c.last_insert_id(), 1);
    // Every column NULL: plain reads give zero values, optional reads nullopt.
    EXPECT_TRUE(c.execute("INSERT INTO t (i, r, s, b, flag) VALUES (?, ?, ?, ?, ?)", nullptr,
                          std::optional<double>(), std::optional<std::string>(),
                          as_blob(std::nullopt), std::optional<bool>()));
    EXPECT_EQ(c.last_insert_id(), 2);

    auto first = c.query_row(
        "SELECT i, r, s, b, flag FROM t WHERE id = ?",
        [](const Row& r) {
          EXPECT_EQ(r.int64(0), std::int64_t{1} << 40);
          EXPECT_EQ(r.real(1), 2.5);
          EXPECT_EQ(r.text(2), "text");
          EXPECT_EQ(r.opt_blob(3), std::optional<std::string>(""));
          EXPECT_EQ(r.opt_bool(4), std::optional<bool>(true));
          return 0;
        },
        1);
    // The checks in the callback run only when a row was found; this one catches the case where
    // none was.
    EXPECT_TRUE(first);
    auto second = c.query_row(
        "SELECT i, r, s, b, flag FROM t WHERE id = ?",
        [](const Row& r) {
          EXPECT_EQ(r.int32(0), 0);
          EXPECT_EQ(r.real(1), 0.0);
          EXPECT_EQ(r.text(2), "");
          EXPECT_EQ(r.opt_int32(0), std::nullopt);
          EXPECT_EQ(r.opt_real(1), std::nullopt);
          EXPECT_EQ(r.opt_text(2), std::nullopt);
          EXPECT_EQ(r.opt_blob(3), std::nullopt);
          EXPECT_EQ(r.opt_bool(4), std::nullopt);
          return 0;
        },
        2);
    EXPECT_TRUE(second);

    // No row at all is a not-found error, unlike a row whose column is NULL, which would read as 0
    // here.
    auto missing = c.query_value<std::int64_t>("SELECT i FROM t WHERE id = ?", 99);
    EXPECT_EQ(missing.error().message(), "record not found");
    EXPECT_TRUE(missing.error().is(ErrorKind::kNotFound));

    auto duplicate = c.execute("INSERT INTO t (s) VALUES (?)", "text");
    EXPECT_EQ(duplicate.error().message(), "UNIQUE constraint failed: t.s");
    EXPECT_TRUE(duplicate.error().is(ErrorKind::kConstraint));

    EXPECT_FALSE(c.execute("SELECT nope FROM t"));
    // The first statement compiles, but the text left after it is more than spaces and semicolons,
    // so prepare refuses the whole. The table survives, as the query below shows.
    EXPECT_FALSE(c.prepare("SELECT 1; DROP TABLE t"));

    std::vector<std::int64_t> ids;
    EXPECT_TRUE(
        c.query("SELECT id FROM t ORDER BY id", [&](const Row& r) { ids.push_back(r.int64(0)); }));
    // The refused duplicate left no row behind.
    EXPECT_THAT(ids, ElementsAre(1, 2));
    return {};
  });
  EXPECT_TRUE(status) << status.error().message();
}

TEST_F(DbTest, TransactionCommitsOrRollsBackWhole) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run([](Conn& c) { return c.exec("CREATE TABLE t (v integer UNIQUE)"); }));

  // The second insert breaks the UNIQUE rule, and the returned failure makes transaction roll back
  // the first insert as well.
  auto failed = db->transaction([](Conn& c) -> Status {
    if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
    if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
    return {};
  });
  EXPECT_TRUE(failed.error().is(ErrorKind::kConstraint));

  auto committed = db->transaction([](Conn& c) -> Result<int> {
    if (auto r = c.execute("INSERT INTO t VALUES (2)"); !r) return fail(r.error());
    return 7;
  });
  EXPECT_EQ(committed.value(), 7);

  // The exception is rethrown after the rollback, and unwinding releases the hold, so the run
  // below can take the connection again.
  EXPECT_THROW(db->transaction([](Conn& c) -> Status {
    EXPECT_TRUE(c.execute("INSERT INTO t VALUES (3)"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);

  auto values = db->run([](Conn& c) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> out;
    auto s =
        c.query("SELECT v FROM t ORDER BY v", [&](const Row& r) { out.push_back(r.int64(0)); });
    if (!s) return fail(s.error());
    return out;
  });
  EXPECT_THAT(values.value(), ElementsAre(2));
}

TEST_F(DbTest, OnlyTheTransactionThatAsksCommitsWithoutWaitingForTheDisk) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run([](Conn& c) { return c.exec("CREATE TABLE t (v integer UNIQUE)"); }));
  // PRAGMA synchronous: 2 is FULL (each commit on the disk), 1 NORMAL.
  const auto synchronous = [](Conn& c) {
    return c.query_value<std::int64_t>("PRAGMA synchronous");
  };
  EXPECT_EQ(db->run(synchronous).value(), 2);

  const auto relaxed = db->transaction(
      [&](Conn& c) -> Result<std::int64_t> {
        if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
        return synchronous(c);
      },
      Durability::kProcessCrash);
  EXPECT_EQ(relaxed.value(), 1);
  EXPECT_EQ(db->run(synchronous).value(), 2) << "the next transaction waits for the disk again";

  // Also after a rollback, and after an exception.
  EXPECT_FALSE(db->transaction(
      [](Conn& c) -> Status {
        // The value 1 is already committed, so this insert fails on the UNIQUE column and forces
        // the rollback path.
        if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
        return {};
      },
      Durability::kProcessCrash));
  EXPECT_EQ(db->run(synchronous).value(), 2);
  // The rollback happens before the level is restored during unwinding; the order matters because
  // SQLite does not change synchronous inside a transaction.
  EXPECT_THROW(db->transaction([](Conn&) -> Status { throw std::runtime_error("boom"); },
                               Durability::kProcessCrash),
               std::runtime_error);
  EXPECT_EQ(db->run(synchronous).value(), 2);
  EXPECT_EQ(db->run([](Conn& c) {
                return c.query_value<std::int64_t>("SELECT count(*) FROM t");
              }).value(),
            1);
}

TEST_F(DbTest, TheLogIsCopiedIntoTheFileOutsideTheCommitAndRemovedOnClose) {
  const auto file = dir_ / "k.db";
  auto db = open_db(file);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run([](Conn& c) { return c.exec("CREATE TABLE t (v blob)"); }));
  // About 18,000 pages of 4 kB in one commit, past the size that starts a
  // copy.
  constexpr std::size_t kBytes = std::size_t{72} << 20;
  ASSERT_TRUE(db->transaction([&](Conn& c) -> Status {
    // zeroblob builds the 75,497,472 bytes inside SQLite, so only their number is bound.
    auto r = c.execute("INSERT INTO t VALUES (zeroblob(?))", static_cast<std::int64_t>(kBytes));
    if (!r) return fail(r.error());
    return {};
  }));
  // The copy runs on the checkpointer's thread, so the file grows some time after the commit; the
  // loop allows about 10 seconds (200 waits of 50 ms).
  for (int attempt = 0; attempt < 200 && std::filesystem::file_size(file) < kBytes; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(std::filesystem::file_size(file), kBytes);
  // Closing the last connection makes SQLite copy what is left of the log and delete it.
  ASSERT_TRUE(db->close());
  EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  auto reopened = open_db(file);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(
      reopened->run([](Conn& c) { return c.query_value<std::int64_t>("SELECT length(v) FROM t"); })
          .value(),
      static_cast<std::int64_t>(kBytes));
}

TEST_F(DbTest, CachedStatementsComeBackWithoutTheirBindings) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?, ?)";
  ASSERT_TRUE(db->run([](Conn& c) { return c.exec("CREATE TABLE t (a integer, b text)"); }));
  // The statement goes back to the cache when the callback ends, so each call after the first can
  // pick up the one used before.
  const auto insert = [&](auto bind) {
    return db->run([&](Conn& c) -> Status {
      auto statement = c.prepare_cached(kInsert);
      if (!statement) return fail(statement.error());
      bind(*statement);
      return statement->run();
    });
  };

  ASSERT_TRUE(insert([](Statement& s) { s.bind(1, 1).bind(2, "kept for row 1 only"); }));
  // The second use binds only the first parameter; the text of the first
  // use must not be written again.
  ASSERT_TRUE(insert([](Statement& s) { s.bind(1, 2); }));
  // Two users of the same SQL at once get two statements.
  ASSERT_TRUE(db->run([&](Conn& c) -> Status {
    // This takes the idle statement out of the cache, so the next call finds none and compiles its
    // own. On leaving, second is handed back first and kept; first then meets a duplicate key and
    // is finalized.
    auto first = c.prepare_cached(kInsert);
    auto second = c.prepare_cached(kInsert);
    if (!first || !second) return fail("prepare failed");
    first->bind(1, 3);
    second->bind(1, 4);
    if (auto done = first->run(); !done) return done;
    return second->run();
  }));

  std::vector<std::string> rows;
  ASSERT_TRUE(db->run([&](Conn& c) {
    return c.query("SELECT a, b FROM t ORDER BY a", [&](const Row& r) {
      rows.push_back(fmt::format("{}:{}", r.int64(0), r.opt_text(1).value_or("NULL")));
    });
  }));
  EXPECT_THAT(rows, ElementsAre("1:kept for row 1 only", "2:NULL", "3:NULL", "4:NULL"));
  // Idle cached statements do not keep the connection from closing.
  EXPECT_TRUE(db->close());
}

TEST_F(DbTest, NestedUseFailsInsteadOfDeadlocking) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  // The inner run sees its own thread recorded as holder and fails before touching the mutex,
  // which is not recursive. The outer callback passes that failure on, so the outer transaction
  // rolls back and returns it.
  auto outer = db->transaction(
      [&](Conn&) -> Status { return db->run([](Conn& c) { return c.exec("SELECT 1"); }); });
  ASSERT_FALSE(outer);
  EXPECT_THAT(outer.error().message(), HasSubstr("already held"));
  // The connection is free again afterwards.
  EXPECT_TRUE(db->run([](Conn& c) { return c.exec("SELECT 1"); }));
}

TEST_F(DbTest, OpenTransactionMakesOtherTasksWait) {
  auto db = open_db(dir_ / "k.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->run([](Conn& c) { return c.exec("CREATE TABLE t (who text)"); }));

  constexpr int kWriters = 4;
  std::atomic<int> started{0};
  std::vector<std::thread> writers;
  // Sized before the threads start, so each writer assigns its own element and the vector never
  // reallocates under them.
  std::vector<Status> results(kWriters);
  auto in_transaction = db->transaction([&](Conn& c) -> Result<std::int64_t> {
    for (int i = 0; i < kWriters; ++i) {
      // The index is captured by value because the loop moves on while the thread runs; the rest
      // is captured by reference and outlives the threads, which are joined below.
      writers.emplace_back([&, i] {
        ++started;
        results[i] = db->run([](Conn& w) -> Status {
          if (auto r = w.execute("INSERT INTO t VALUES ('writer')"); !r) return fail(r.error());
          return {};
        });
      });
    }
    while (started < kWriters) std::this_thread::yield();
    // Give the writers a moment to reach the lock; none may get in before the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (auto r = c.execute("INSERT INTO t VALUES ('tx')"); !r) return fail(r.error());
    // Counts 1 when only this transaction's row is there; a writer that got in early would raise
    // it.
    return c.query_value<std::int64_t>("SELECT count(*) FROM t");
  });
  // Joining has to wait until the transaction has returned: inside it, the writers would be
  // waiting for the connection this thread holds.
  for (auto& w : writers) w.join();
  EXPECT_EQ(in_transaction.value(), 1);
  for (const auto& r : results) EXPECT_TRUE(r) << r.error().message();
  auto total =
      db->run([](Conn& c) { return c.query_value<std::int64_t>("SELECT count(*) FROM t"); });
  EXPECT_EQ(total.value(), kWriters + 1);
}

// Each Db has its own mutex, so here the waiting is done by SQLite's busy timeout of 5000 ms
// rather than by Hold.
TEST_F(DbTest, SecondConnectionWaitsForTheFirstInsteadOfFailingBusy) {
  auto first = open_db(dir_ / "k.db");
  auto second = open_db(dir_ / "k.db");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->run([](Conn& c) { return c.exec("CREATE TABLE t (v integer)"); }));

  Status second_write;
  std::thread other;
  auto held = first->transaction([&](Conn& c) -> Status {
    if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());
    // BEGIN IMMEDIATE asks for the write lock at once, so this thread waits at the start of its
    // transaction and not at the insert.
    other = std::thread([&] {
      second_write = second->transaction([](Conn& w) -> Status {
        if (auto r = w.execute("INSERT INTO t VALUES (2)"); !r) return fail(r.error());
        return {};
      });
    });
    // The other connection's write lock request now meets ours.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  });
  // Joined only after the first transaction has committed; joining in the callback would keep the
  // write lock until the second connection's timeout ran out.
  other.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(second_write) << second_write.error().message();
}

}  // namespace
}  // namespace kestrova::catalogue
