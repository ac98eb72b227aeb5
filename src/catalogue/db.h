#pragma once
// The catalogue connection: one SQLite connection shared by every task of the
// process.
//
// Thread safety: Db holds one mutex; every statement runs while it is held.
// The connection is reachable only inside Db::run or Db::transaction, which
// hand out a Conn for the length of the call. A Conn has no way back to the
// Db, and calling run/transaction again on the same thread while the
// connection is held fails with an error instead of deadlocking.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "common/error.h"
#include "common/process_log.h"
#include "common/sealer.h"
#include "common/time_text.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrova::catalogue {

class StatementCache;
class WalCheckpointer;

// What a committed transaction survives.
enum class Durability {
  // A power cut: the commit returns once its log is on the disk.
  kPowerCut,
  // The process being killed, but not an operating-system crash or power
  // cut: the commit returns once the operating system holds its log, and
  // the next commit of kPowerCut (or a checkpoint) takes it to the disk.
  // An OS crash may roll back the last such commits, each whole and in
  // order; the file stays sound. For staged supplier rows, which the next
  // fetch writes again and whose pages would otherwise each wait for the
  // disk.
  kProcessCrash,
};

// Bytes bound as a SQLite blob (JSON documents are stored this way). Empty
// bytes are a zero-length blob, not NULL; use std::optional<Blob> for NULL.
struct Blob {
  std::string_view bytes;
};
// A stored JSON document as a blob, NULL when absent.
inline std::optional<Blob> as_blob(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  return Blob{*json};
}

// The current result row of a Statement; valid until the next step or reset.
// Reading NULL into a plain type gives ""/0/0.0; the optional forms give
// nullopt for NULL.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string_view column_name(int col) const;
  bool is_null(int col) const;

  std::int64_t int64(int col) const;
  std::int32_t int32(int col) const;
  double real(int col) const;
  // Text or blob bytes.
  std::string text(int col) const;

  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::int32_t> opt_int32(int col) const;
  std::optional<double> opt_real(int col) const;
  std::optional<std::string> opt_text(int col) const;
  // A zero-length blob reads as "" with a value; NULL as nullopt.
  std::optional<std::string> opt_blob(int col) const { return opt_text(col); }
  // numeric boolean: 0 is false, any other number true.
  std::optional<bool> opt_bool(int col) const;
  // Catalogue datetime text; NULL and text that does not read as a time give
  // nullopt.
  std::optional<common::Timestamp> timestamp(int col) const;

  // One of the reads above chosen by type: T is int64_t, int32_t, double,
  // std::string or an optional of those, std::optional<bool> or
  // std::optional<common::Timestamp>.
  template <typename T>
  T get(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

// A prepared statement. Bind positions start at 1, columns at 0. A Statement
// must not outlive the run/transaction call that prepared it.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::int32_t value) { return bind(index, std::int64_t{value}); }
  Statement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  Statement& bind(int index, Blob blob);
  // Text bound without a copy, for bulk inserts: it must stay valid and
  // unchanged until the statement has run.
  Statement& bind_borrowed(int index, std::string_view text);
  // Written in the catalogue datetime form.
  Statement& bind(int index, const common::Timestamp& time);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the arguments to positions 1, 2, ...
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // True when a row is ready, false when the statement is done. A failed bind
  // is reported here.
  Result<bool> step();
  // Steps until done, discarding rows.
  Status run();
  Row row() const { return Row(stmt_); }
  // Ready to step again with new bindings (bindings are kept until rebound).
  void reset();

 private:
  friend class Conn;
  // Finalizes the statement, or hands it back to the cache it came from.
  void release();

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  int bind_error_ = 0;               // first failed bind, reported by step()
  StatementCache* cache_ = nullptr;  // set for statements from prepare_cached
};

// The connection while it is held. Obtained only from Db::run/transaction.
class Conn {
 public:
  Conn(sqlite3* db, common::ProcessLog& log, common::Sealer* sealer,
       StatementCache* cache = nullptr)
      : db_(db), log_(log), sealer_(sealer), cache_(cache) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // One or more statements without parameters (DDL, pragmas).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // prepare for statements run again and again (bulk writes): the statement
  // is kept by the Db after use, reset and with its bindings cleared, and
  // handed out again for the same SQL text, so later calls skip compiling it.
  Result<Statement> prepare_cached(std::string_view sql);

  // Runs one statement with the arguments bound in order; returns the number
  // of rows it changed.
  template <typename... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    if (auto done = stmt->run(); !done) return fail(done.error());
    return changes();
  }

  // Calls fn(const Row&) for each result row; fn returns void or Status (a
  // failed Status stops the query and is returned).
  template <typename Fn, typename... Args>
  Status query(std::string_view sql, Fn&& fn, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    for (;;) {
      auto has_row = stmt->step();
      if (!has_row) return fail(has_row.error());
      if (!*has_row) return {};
      Row row = stmt->row();
      if constexpr (std::is_void_v<std::invoke_result_t<Fn&, const Row&>>) {
        fn(row);
      } else {
        if (auto status = fn(row); !status) return status;
      }
    }
  }

  // fn(const Row&) -> T applied to the first row; no row gives
  // common::not_found_error().
  template <typename Fn, typename... Args>
  auto query_row(std::string_view sql, Fn&& fn, const Args&... args)
      -> Result<std::invoke_result_t<Fn&, const Row&>> {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(args...);
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(not_found_error());
    return fn(stmt->row());
  }

  // The first column of the first row (COUNT(*), pragma values); no row
  // gives common::not_found_error(). T: int64_t, int32_t, double, std::string
  // or their optionals.
  template <typename T, typename... Args>
  Result<T> query_value(std::string_view sql, const Args&... args) {
    return query_row(
        sql, [](const Row& row) { return row.get<T>(0); }, args...);
  }

  // Runs fn(Conn&) between BEGIN IMMEDIATE and COMMIT; a failed result (or
  // an exception) rolls back. fn returns Status or Result<T>.
  template <typename Fn>
  auto transaction(Fn&& fn, Durability durability = Durability::kPowerCut)
      -> std::invoke_result_t<Fn&, Conn&>;

  std::int64_t last_insert_id() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  common::ProcessLog& log() { return log_; }
  // nullptr when the catalogue keeps credentials unsealed (tests only).
  common::Sealer* sealer() { return sealer_; }

 private:
  Status begin();
  Status commit();
  void rollback();
  // How far commits reach from now on (PRAGMA synchronous, which only
  // changes outside a transaction).
  void set_durability(Durability durability);

  sqlite3* db_;
  common::ProcessLog& log_;
  common::Sealer* sealer_;
  StatementCache* cache_;  // nullptr: prepare_cached prepares afresh
};

class Db {
 public:
  // Opens (creating when missing) the catalogue file; "" means
  // "./kestrova.db". A file that is not a SQLite database is refused and left
  // untouched. The sealer, when given, must outlive the Db.
  static Result<std::unique_ptr<Db>> open(std::string path, common::ProcessLog& log,
                                          common::Sealer* sealer = nullptr);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  const std::string& path() const { return path_; }

  // Runs fn(Conn&) while holding the connection; fn returns Status or
  // Result<T>, which is passed back.
  template <typename Fn>
  auto run(Fn&& fn) -> std::invoke_result_t<Fn&, Conn&> {
    using R = std::invoke_result_t<Fn&, Conn&>;
    Hold hold(*this);
    if (!hold.error.empty()) return R(std::unexpect, Error(hold.error));
    Conn conn(db_, log_, sealer_, statements_.get());
    return fn(conn);
  }

  // Runs fn(Conn&) in one transaction while holding the connection, so
  // other tasks wait until it commits or rolls back.
  template <typename Fn>
  auto transaction(Fn&& fn, Durability durability = Durability::kPowerCut)
      -> std::invoke_result_t<Fn&, Conn&> {
    return run([&](Conn& conn) { return conn.transaction(fn, durability); });
  }

  // Closes the connection; later run/transaction calls fail.
  Status close();

 private:
  Db(sqlite3* db, std::string path, common::ProcessLog& log, common::Sealer* sealer,
     std::unique_ptr<WalCheckpointer> checkpointer);
  // Hands the copying of the log back to the connection's own commits.
  void stop_checkpointer();

  // The mutex for the length of one run call, or the reason it cannot be had.
  struct Hold {
    explicit Hold(Db& db);
    ~Hold();
    Db& db;
    std::unique_lock<std::mutex> lock;
    std::string error;
  };

  std::mutex mu_;
  sqlite3* db_;  // guarded by mu_; nullptr once closed
  // The thread inside run(), read without the lock to refuse nested use.
  std::atomic<std::thread::id> holder_{};
  std::string path_;
  common::ProcessLog& log_;
  common::Sealer* sealer_;
  std::unique_ptr<StatementCache> statements_;  // guarded by mu_
  // Copies the write-ahead log on its own thread; null for a catalogue
  // without one (in memory). Stopped before the connection closes.
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

template <typename Fn>
auto Conn::transaction(Fn&& fn, Durability durability) -> std::invoke_result_t<Fn&, Conn&> {
  using R = std::invoke_result_t<Fn&, Conn&>;
  // Every other transaction on the connection keeps the default.
  struct Relaxed {
    Conn& conn;
    bool relaxed;
    ~Relaxed() {
      if (relaxed) conn.set_durability(Durability::kPowerCut);
    }
  } relaxed{*this, durability != Durability::kPowerCut};
  if (relaxed.relaxed) set_durability(durability);
  if (auto started = begin(); !started) return R(std::unexpect, started.error());
  R result = [&]() -> R {
    try {
      return fn(*this);
    } catch (...) {
      rollback();
      throw;
    }
  }();
  if (!result) {
    rollback();
    return result;
  }
  if (auto committed = commit(); !committed) {
    rollback();
    return R(std::unexpect, committed.error());
  }
  return result;
}

template <typename T>
T Row::get(int col) const {
  if constexpr (std::is_same_v<T, std::int64_t>)
    return int64(col);
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return int32(col);
  else if constexpr (std::is_same_v<T, double>)
    return real(col);
  else if constexpr (std::is_same_v<T, std::string>)
    return text(col);
  else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>)
    return opt_int64(col);
  else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>)
    return opt_int32(col);
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    return opt_real(col);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return opt_text(col);
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return opt_bool(col);
  else if constexpr (std::is_same_v<T, std::optional<common::Timestamp>>)
    return timestamp(col);
  else
    static_assert(sizeof(T) == 0, "unsupported column type");
}

}  // namespace kestrova::catalogue
