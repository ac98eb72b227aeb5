#include "catalogue/db.h"

#include <sqlite3.h>

#include <cctype>
#include <map>

#include <fmt/format.h>

#include "catalogue/wal_checkpointer.h"

namespace kestrova::catalogue {

namespace {

constexpr std::string_view kDefaultPath = "./kestrova.db";
// Long enough for another process's transaction to finish, short enough that
// a stuck one shows up as an error rather than a hang.
constexpr int kBusyTimeoutMs = 5000;

Error sqlite_error(sqlite3* db, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  ErrorKind kind = (rc & 0xff) == SQLITE_CONSTRAINT ? ErrorKind::kConstraint : ErrorKind::kOther;
  return Error(message, kind);
}

bool only_space(std::string_view text) {
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0 && c != ';') return false;
  }
  return true;
}

}  // namespace

// ---- StatementCache ----

// Idle prepared statements by SQL text. Used only while the connection is
// held; a statement in use is out of the cache, so two users of the same SQL
// at once get two statements.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // An idle statement for this SQL, or nullptr.
  sqlite3_stmt* take(std::string_view sql) {
    const auto found = idle_.find(sql);
    if (found == idle_.end()) return nullptr;
    sqlite3_stmt* stmt = found->second;
    idle_.erase(found);
    return stmt;
  }

  // Keeps a finished statement, or finalizes it when the cache is full or
  // already holds one for the same SQL.
  void give_back(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (idle_.size() < kMaxIdle) {
      if (idle_.try_emplace(sqlite3_sql(stmt), stmt).second) return;
    }
    sqlite3_finalize(stmt);
  }

  void clear() {
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    idle_.clear();
  }

 private:
  // Enough for the few bulk statements that are run in a loop.
  static constexpr std::size_t kMaxIdle = 32;
  std::map<std::string, sqlite3_stmt*, std::less<>> idle_;
};

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Row::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Row::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::int32_t Row::int32(int col) const { return sqlite3_column_int(stmt_, col); }

double Row::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Row::text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_BLOB) {
    const void* bytes = sqlite3_column_blob(stmt_, col);
    int size = sqlite3_column_bytes(stmt_, col);
    if (bytes == nullptr) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
  }
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Row::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<std::int32_t> Row::opt_int32(int col) const {
  if (is_null(col)) return std::nullopt;
  return int32(col);
}

std::optional<double> Row::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

std::optional<std::string> Row::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<bool> Row::opt_bool(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col) != 0;
}

std::optional<common::Timestamp> Row::timestamp(int col) const {
  if (is_null(col)) return std::nullopt;
  auto parsed = common::parse_catalogue_time(text(col));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(other.bind_error_),
      cache_(other.cache_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = other.bind_error_;
    cache_ = other.cache_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr) {
    cache_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

namespace {

void keep_first_error(int& first, int rc) {
  if (first == SQLITE_OK && rc != SQLITE_OK) first = rc;
}

}  // namespace

Statement& Statement::bind(int index, std::nullptr_t) {
  keep_first_error(bind_error_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  keep_first_error(bind_error_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  keep_first_error(bind_error_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; empty text must stay text.
  const char* data = text.data() != nullptr ? text.data() : "";
  keep_first_error(bind_error_, sqlite3_bind_text64(stmt_, index, data, text.size(),
                                                    SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_borrowed(int index, std::string_view text) {
  const char* data = text.data() != nullptr ? text.data() : "";
  keep_first_error(bind_error_, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC,
                                                    SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, Blob blob) {
  // Same for blobs: zero bytes are a zero-length blob, never NULL.
  const char* data = blob.bytes.data() != nullptr ? blob.bytes.data() : "";
  keep_first_error(bind_error_,
                   sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, const common::Timestamp& time) {
  return bind(index, std::string_view(common::format_catalogue_time(time)));
}

Result<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) {
    Error error = sqlite_error(db_, bind_error_);
    return fail_wrap("failed to bind parameter", std::move(error));
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

Status Statement::run() {
  for (;;) {
    auto has_row = step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  bind_error_ = SQLITE_OK;
}

// ---- Conn ----

Status Conn::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  ErrorKind kind = (rc & 0xff) == SQLITE_CONSTRAINT ? ErrorKind::kConstraint : ErrorKind::kOther;
  return fail(std::move(reason), kind);
}

Result<Statement> Conn::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  Statement statement(db_, stmt);
  if (stmt == nullptr) return fail("empty SQL statement");
  // A second statement would be silently ignored by SQLite.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_space(rest)) return fail("more than one SQL statement in one prepare");
  return statement;
}

Result<Statement> Conn::prepare_cached(std::string_view sql) {
  if (cache_ != nullptr) {
    if (sqlite3_stmt* idle = cache_->take(sql)) {
      Statement statement(db_, idle);
      statement.cache_ = cache_;
      return statement;
    }
  }
  auto statement = prepare(sql);
  if (statement) statement->cache_ = cache_;
  return statement;
}

std::int64_t Conn::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Conn::changes() const { return sqlite3_changes64(db_); }

Status Conn::begin() { return exec("BEGIN IMMEDIATE"); }

Status Conn::commit() { return exec("COMMIT"); }

void Conn::set_durability(Durability durability) {
  // Outside a transaction this pragma cannot fail; were it to, commits would
  // only wait for the disk more or less than asked, never corrupt.
  const char* sql = durability == Durability::kPowerCut ? "PRAGMA synchronous = FULL"
                                                        : "PRAGMA synchronous = NORMAL";
  sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

void Conn::rollback() {
  // Some failures (a full disk, an interrupt) have already rolled back.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---- Db ----

Db::Hold::Hold(Db& owner) : db(owner) {
  if (db.holder_.load() == std::this_thread::get_id()) {
    error = "the catalogue connection is already held by this task (nested run or transaction)";
    return;
  }
  lock = std::unique_lock(db.mu_);
  if (db.db_ == nullptr) {
    error = "database is closed";
    return;
  }
  db.holder_.store(std::this_thread::get_id());
}

Db::Hold::~Hold() {
  if (lock.owns_lock()) db.holder_.store(std::thread::id());
}

Result<std::unique_ptr<Db>> Db::open(std::string path, common::ProcessLog& log,
                                     common::Sealer* sealer) {
  if (path.empty()) path = kDefaultPath;
  const std::string open_context = fmt::format("failed to open database {}", path);

  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> handle(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK) return fail_wrap(open_context, sqlite_error(raw, rc));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  Conn conn(raw, log, sealer);
  // The first read of the file checks its header: a file that is not a
  // catalogue is refused here, before anything (the WAL switch included)
  // could write to it.
  if (auto checked = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_schema");
      !checked) {
    return fail_wrap(open_context, checked.error());
  }
  auto mode = conn.query_value<std::string>("PRAGMA journal_mode = WAL");
  if (!mode) return fail_wrap("failed to enable WAL journal mode", mode.error());
  // FULL: a commit is on the disk before it returns. Transactions that may
  // be lost to an operating-system crash ask for less (Durability).
  if (auto synchronous = conn.exec("PRAGMA synchronous = FULL"); !synchronous) {
    return fail_wrap("failed to set synchronous commits", synchronous.error());
  }
  if (auto enabled = conn.exec("PRAGMA foreign_keys = ON"); !enabled) {
    return fail_wrap("failed to enable foreign keys", enabled.error());
  }

  std::unique_ptr<WalCheckpointer> checkpointer;
  if (*mode == "wal") {
    // While commits follow each other the log grows past the copies; once
    // it starts over, it is cut back to this size rather than keep the disk
    // space of its longest run.
    if (auto limited = conn.exec("PRAGMA journal_size_limit = 67108864"); !limited) {
      return fail_wrap("failed to limit the write-ahead log", limited.error());
    }
    auto started = WalCheckpointer::start(path, log);
    if (!started) return fail(started.error());
    checkpointer = std::move(*started);
    checkpointer->watch(raw);
  }

  log.writef("✓ Database connection established (file: {})", path);
  return std::unique_ptr<Db>(
      new Db(handle.release(), std::move(path), log, sealer, std::move(checkpointer)));
}

Db::Db(sqlite3* db, std::string path, common::ProcessLog& log, common::Sealer* sealer,
       std::unique_ptr<WalCheckpointer> checkpointer)
    : db_(db),
      path_(std::move(path)),
      log_(log),
      sealer_(sealer),
      statements_(std::make_unique<StatementCache>()),
      checkpointer_(std::move(checkpointer)) {}

Db::~Db() {
  statements_.reset();
  if (db_ != nullptr) {
    stop_checkpointer();
    sqlite3_close_v2(db_);
  }
}

void Db::stop_checkpointer() {
  if (checkpointer_ == nullptr) return;
  // The connection copies the log inside its commits again until it closes;
  // closing last, it copies what is left and removes the log.
  sqlite3_wal_autocheckpoint(db_, 1000);
  checkpointer_.reset();
}

Status Db::close() {
  Hold hold(*this);
  if (!hold.error.empty()) return fail(hold.error);
  // Idle statements would keep the connection from closing.
  statements_->clear();
  stop_checkpointer();
  if (int rc = sqlite3_close(db_); rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  db_ = nullptr;
  return {};
}

}  // namespace kestrova::catalogue
