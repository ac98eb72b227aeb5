/*
 * Wraps the ODBC C calls for one connection. A session owns the environment and connection
 * handles, and each query gives its own statement handle to the rows it returns. open() prepares
 * the handles and keeps the connection text, ping() logs in, and query() refuses to run until that
 * has succeeded. Rows are then stepped with next() and their columns fetched one at a time. Failed
 * calls become Error values through odbc_error, which reads the messages from the handle that
 * holds them. Destructors free the handles, so the early returns need no cleanup.
 */
#include "sources/subiekt_gt_mssql/odbc_session.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.h"

namespace kestrova::sources::subiekt_gt {
namespace {

// Room for one piece of a text value; longer values come in several.
constexpr std::size_t kTextPiece = 64 * 1024;
// Bounds the loop over diagnostic records, and with it the length of a joined message.
constexpr int kMaxDiagnostics = 8;
constexpr SQLINTEGER kLoginFailed = 18456;  // SQL Server: "Login failed for user"

// "[FreeTDS][SQL Server]Login failed for user 'sa'." -> the message alone.
std::string_view without_prefixes(std::string_view message) {
  // Prefixes are peeled one by one; a '[' without a closing ']' ends the loop and leaves the rest
  // as it stands.
  while (message.starts_with('[')) {
    const std::size_t end = message.find(']');
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return message;
}

// The messages the driver left on `handle`, joined (the return code when it
// left none); a refused login (SQL Server's error 18456, which FreeTDS files
// under SQLSTATE 42000, or SQLSTATE class 28) is told apart, so callers
// can ask for other credentials rather than another address.
Error odbc_error(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN code) {
  std::string joined;
  ErrorKind kind = ErrorKind::kOther;
  for (SQLSMALLINT record = 1; record <= kMaxDiagnostics; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN got =
        SQLGetDiagRec(type, handle, record, state, &native, message, sizeof(message), &length);
    // Records are numbered from 1 without gaps, so the first failed read, usually SQL_NO_DATA,
    // marks the end.
    if (!SQL_SUCCEEDED(got)) break;
    // Decided before the duplicate test below, so a record whose text is skipped still counts.
    // Once set, the refused kind stays, whatever later records say.
    if (native == kLoginFailed || (state[0] == '2' && state[1] == '8')) kind = ErrorKind::kRefused;
    // The driver reports the full length even when it had to cut the message: 1500 is clamped to
    // 1023, the characters that fit before the NUL.
    const std::string_view text = without_prefixes(std::string_view(
        reinterpret_cast<const char*>(message),
        static_cast<std::size_t>(std::clamp<SQLSMALLINT>(length, 0, sizeof(message) - 1))));
    // Drops a text already contained in what was joined, as the same message can be filed under
    // several records.
    if (text.empty() || joined.find(text) != std::string::npos) continue;
    if (!joined.empty()) joined += "; ";
    joined += text;
  }
  if (joined.empty()) joined = fmt::format("ODBC call failed with code {}", code);
  return Error(std::move(joined), kind);
}

// ODBC takes integer attributes in the pointer argument itself, not through an address. Zero would
// mean no time limit, so anything below one second is raised to 1; 3 seconds stays 3.
SQLPOINTER seconds_attribute(std::chrono::seconds limit) {
  return reinterpret_cast<SQLPOINTER>(
      static_cast<SQLULEN>(std::max<std::int64_t>(limit.count(), 1)));
}

}  // namespace

// Kept behind a unique_ptr, so moving a session never moves the handles. Copying is deleted
// because two owners would free the same handles twice.
struct OdbcHandles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  // Set only after a successful login; it permits queries and tells the destructor whether there
  // is anything to disconnect.
  bool connected = false;
  std::string connection_text;  // holds the password until the login
  OdbcLimits limits;

  OdbcHandles() = default;
  OdbcHandles(const OdbcHandles&) = delete;
  OdbcHandles& operator=(const OdbcHandles&) = delete;
  // The order is ODBC's: a connection must be disconnected before it is freed, and freed before
  // its environment. Null checks cover a session whose opening stopped halfway.
  ~OdbcHandles() {
    if (connected) SQLDisconnect(connection);
    if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
    if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
  }
};

// What one running query needs alive. It sits on the heap, so the addresses given to the driver
// stay valid when the OdbcRows is moved.
struct OdbcRows::Statement {
  SQLHSTMT handle = SQL_NULL_HSTMT;
  std::vector<SQLINTEGER> parameters;  // bound by address until the statement goes
  // One per parameter, all 0, which for a fixed-size integer simply means not NULL.
  std::vector<SQLLEN> indicators;
  // Shared by all text reads of the query, so the 64 KB are allocated once and not per value.
  std::string piece = std::string(kTextPiece, '\0');

  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Freeing a statement discards what is left of its result set.
  ~Statement() {
    if (handle != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle);
  }

  Error error(SQLRETURN code) const { return odbc_error(SQL_HANDLE_STMT, handle, code); }
};

// The special members are defined here because Statement is complete only in this file, and the
// unique_ptr needs that to delete it.
OdbcRows::OdbcRows(std::unique_ptr<Statement> statement) : statement_(std::move(statement)) {}
OdbcRows::~OdbcRows() = default;
OdbcRows::OdbcRows(OdbcRows&&) noexcept = default;
OdbcRows& OdbcRows::operator=(OdbcRows&&) noexcept = default;

Result<bool> OdbcRows::next() {
  const SQLRETURN fetched = SQLFetch(statement_->handle);
  // Tested before SQL_SUCCEEDED, which counts SQL_NO_DATA as a failure; the end of the rows is not
  // an error.
  if (fetched == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(fetched)) return fail(statement_->error(fetched));
  return true;
}

// ODBC counts columns from 1, hence the + 1. NULL is reported through the indicator alone and
// leaves `value` untouched, so the indicator must be looked at before the value is used. real()
// works the same way.
Result<std::optional<std::int64_t>> OdbcRows::integer(int column) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  const SQLRETURN got = SQLGetData(statement_->handle, static_cast<SQLUSMALLINT>(column + 1),
                                   SQL_C_SBIGINT, &value, sizeof(value), &indicator);
  if (!SQL_SUCCEEDED(got)) return fail(statement_->error(got));
  if (indicator == SQL_NULL_DATA) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(value);
}

Result<std::optional<double>> OdbcRows::real(int column) {
  double value = 0;
  SQLLEN indicator = 0;
  const SQLRETURN got = SQLGetData(statement_->handle, static_cast<SQLUSMALLINT>(column + 1),
                                   SQL_C_DOUBLE, &value, sizeof(value), &indicator);
  if (!SQL_SUCCEEDED(got)) return fail(statement_->error(got));
  if (indicator == SQL_NULL_DATA) return std::optional<double>();
  return std::optional<double>(value);
}

// Repeated SQLGetData calls on one column continue where the last stopped. A text of 100000 bytes
// reports 100000 first and gives 65535, then reports the remaining 34465 and ends the loop.
Result<std::optional<std::string>> OdbcRows::text(int column, std::size_t max_bytes) {
  std::string value;
  std::string& piece = statement_->piece;
  // A value longer than the buffer comes in pieces: each call but the last
  // fills the buffer (less its terminating NUL) and reports a truncation.
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN got =
        SQLGetData(statement_->handle, static_cast<SQLUSMALLINT>(column + 1), SQL_C_CHAR,
                   piece.data(), static_cast<SQLLEN>(piece.size()), &indicator);
    if (got == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(got)) return fail(statement_->error(got));
    if (indicator == SQL_NULL_DATA) return std::optional<std::string>();
    // The indicator tells what was left before this call. A value exactly as long as the buffer
    // does not fit, because the NUL takes one byte: 65535 bytes come in one piece, 65536 in two.
    const bool more = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(piece.size());
    const std::size_t length = more ? piece.size() - 1 : static_cast<std::size_t>(indicator);
    // Checked before appending, so `value` never grows past max_bytes however long the column is.
    if (value.size() + length > max_bytes) {
      return fail(fmt::format("text longer than {} bytes", max_bytes));
    }
    value.append(piece.data(), length);
    if (!more) break;
  }
  return std::optional<std::string>(std::move(value));
}

OdbcSession::OdbcSession(std::unique_ptr<OdbcHandles> handles) : handles_(std::move(handles)) {}
OdbcSession::~OdbcSession() = default;
OdbcSession::OdbcSession(OdbcSession&&) noexcept = default;
OdbcSession& OdbcSession::operator=(OdbcSession&&) noexcept = default;

Result<OdbcSession> OdbcSession::open(std::string connection_text, const OdbcLimits& limits) {
  auto handles = std::make_unique<OdbcHandles>();
  handles->limits = limits;
  SQLRETURN done = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->environment);
  // There is no handle yet to ask for diagnostics, hence the fixed message.
  if (!SQL_SUCCEEDED(done)) return fail("cannot allocate an ODBC environment");
  // ODBC requires the version to be declared before a connection handle can be allocated.
  done = SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION,
                       reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!SQL_SUCCEEDED(done)) return fail(odbc_error(SQL_HANDLE_ENV, handles->environment, done));
  done = SQLAllocHandle(SQL_HANDLE_DBC, handles->environment, &handles->connection);
  // A failed allocation leaves its messages on the parent handle, here the environment.
  if (!SQL_SUCCEEDED(done)) return fail(odbc_error(SQL_HANDLE_ENV, handles->environment, done));
  // Takes effect only if set before connecting.
  done = SQLSetConnectAttr(handles->connection, SQL_ATTR_LOGIN_TIMEOUT,
                           seconds_attribute(limits.login), 0);
  if (!SQL_SUCCEEDED(done)) return fail(odbc_error(SQL_HANDLE_DBC, handles->connection, done));
  handles->connection_text = std::move(connection_text);
  return OdbcSession(std::move(handles));
}

// The login happens on the first call; once connected, later calls only run the query and so test
// that the connection still answers.
Status OdbcSession::ping() {
  OdbcHandles& h = *handles_;
  if (!h.connected) {
    // Through the wide call: the narrow one hands the login's texts to the
    // server as Latin-1 whatever the client character set, so a password
    // with Polish letters would never match.
    std::u16string wide = common::to_utf16(h.connection_text);
    // Overwritten before clear(), which would only reset the length and leave the password in
    // memory. The text is used up by this attempt, so another login needs a newly opened session.
    std::fill(h.connection_text.begin(), h.connection_text.end(), '\0');
    h.connection_text.clear();
    // The driver takes the length as a 16-bit count.
    if (wide.size() > static_cast<std::size_t>(INT16_MAX)) {
      return fail("the connection settings are too long");
    }
    const SQLRETURN connected = SQLDriverConnectW(
        h.connection, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()),
        static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // Done before the result is examined, so the wide copy is overwritten on success and failure
    // alike.
    std::fill(wide.begin(), wide.end(), u'\0');
    if (!SQL_SUCCEEDED(connected)) {
      return fail(odbc_error(SQL_HANDLE_DBC, h.connection, connected));
    }
    // Must precede the query below, which refuses to run on an unconnected session.
    h.connected = true;
  }
  auto rows = query("SELECT 1");
  if (!rows) return fail(rows.error());
  // Fetching the row makes sure the answer arrived, not merely that the statement was accepted.
  auto row = rows->next();
  if (!row) return fail(row.error());
  return {};
}

Result<OdbcRows> OdbcSession::query(std::string_view sql,
                                    std::span<const std::int32_t> parameters) {
  OdbcHandles& h = *handles_;
  if (!h.connected) return fail("not connected");
  auto statement = std::make_unique<OdbcRows::Statement>();
  SQLRETURN done = SQLAllocHandle(SQL_HANDLE_STMT, h.connection, &statement->handle);
  if (!SQL_SUCCEEDED(done)) return fail(odbc_error(SQL_HANDLE_DBC, h.connection, done));
  done = SQLSetStmtAttr(statement->handle, SQL_ATTR_QUERY_TIMEOUT,
                        seconds_attribute(h.limits.query), 0);
  if (!SQL_SUCCEEDED(done)) return fail(statement->error(done));
  // Both vectors get their final size before any binding. The driver keeps the element addresses,
  // so growing them afterwards would leave it with dangling pointers.
  statement->parameters.assign(parameters.begin(), parameters.end());
  statement->indicators.assign(parameters.size(), 0);
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    done = SQLBindParameter(statement->handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                            SQL_C_SLONG, SQL_INTEGER, 0, 0, &statement->parameters[i], 0,
                            &statement->indicators[i]);
    if (!SQL_SUCCEEDED(done)) return fail(statement->error(done));
  }
  // ODBC takes a non-const pointer, so the view is copied; its length is passed, and no
  // terminating NUL is needed.
  std::string text(sql);
  done = SQLExecDirect(statement->handle, reinterpret_cast<SQLCHAR*>(text.data()),
                       static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is how ODBC 3 reports an update or delete that touched no row, so it is not a
  // failure.
  if (!SQL_SUCCEEDED(done) && done != SQL_NO_DATA) return fail(statement->error(done));
  return OdbcRows(std::move(statement));
}

}  // namespace kestrova::sources::subiekt_gt
