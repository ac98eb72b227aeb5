#pragma once
// One SQL Server connection through unixODBC, and the result sets it
// reads. Failures carry the driver's and the server's own messages, without
// the "[vendor][component]" prefixes.
//
// Thread safety: a session and its result sets belong to one thread at a
// time; separate sessions are independent.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kestrova::sources::subiekt_gt {

struct OdbcLimits {
  // Connecting, the TLS handshake and the login together.
  std::chrono::seconds login{15};
  // Each wait for the server's answer to a query, while it runs and while
  // its rows arrive; the query is then cancelled.
  std::chrono::seconds query{300};
};

struct OdbcHandles;

// A query's result set, read forward row by row. Closed when it goes away;
// it must go before the session that made it.
class OdbcRows {
 public:
  ~OdbcRows();
  OdbcRows(OdbcRows&&) noexcept;
  OdbcRows& operator=(OdbcRows&&) noexcept;

  // Moves to the next row: false at the end, an error when the driver
  // reports one (a connection lost mid-result, a time limit).
  Result<bool> next();

  // Column values of the current row, columns counted from 0; nullopt for
  // NULL. A value the driver cannot convert is an error.
  Result<std::optional<std::int64_t>> integer(int column);
  Result<std::optional<double>> real(int column);
  // Texts longer than max_bytes (UTF-8) are an error, not cut.
  Result<std::optional<std::string>> text(int column, std::size_t max_bytes);

 private:
  friend class OdbcSession;
  struct Statement;
  explicit OdbcRows(std::unique_ptr<Statement> statement);
  std::unique_ptr<Statement> statement_;
};

class OdbcSession {
 public:
  // Prepares a connection for `connection_text` with the limits; nothing is
  // sent to the server yet.
  static Result<OdbcSession> open(std::string connection_text, const OdbcLimits& limits);

  ~OdbcSession();  // disconnects
  OdbcSession(OdbcSession&&) noexcept;
  OdbcSession& operator=(OdbcSession&&) noexcept;

  // Connects and logs in (a wrong password fails here, with the server's
  // message), then runs SELECT 1.
  Status ping();

  // Runs `sql` with its '?' placeholders bound to `parameters` in order.
  Result<OdbcRows> query(std::string_view sql, std::span<const std::int32_t> parameters = {});

 private:
  explicit OdbcSession(std::unique_ptr<OdbcHandles> handles);
  std::unique_ptr<OdbcHandles> handles_;
};

}  // namespace kestrova::sources::subiekt_gt
