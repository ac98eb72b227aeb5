#pragma once
// The ODBC connection text for a Subiekt GT database on SQL Server, through
// the FreeTDS driver: always encrypted (the server's certificate is taken
// without validation), TDS 7.4, texts in UTF-8.
//
// Every value is carried so that it cannot change the connection: in braces
// when it holds no '}', since the driver protects ';', '=' and '{' inside
// braces but does not unescape "}}"; otherwise bare, which is safe only
// without ';' and without a leading '{'. A value that fits neither form is
// refused, naming the setting and never the value.

#include <string>
#include <string_view>

#include "common/error.h"

namespace kestrova::sources::subiekt_gt {

// The entry the tdsodbc package registers for the FreeTDS driver.
inline constexpr std::string_view kFreeTdsDriver = "FreeTDS";

struct ConnectionTarget {
  std::string server;
  int port = 1433;
  std::string database;
  // Windows authentication logs in as the account the program runs under
  // (Kerberos: the host needs a ticket); username and password are unused.
  bool windows_authentication = false;
  std::string username{};
  std::string password{};
};

Result<std::string> connection_text(const ConnectionTarget& target,
                                    std::string_view driver = kFreeTdsDriver);

}  // namespace kestrova::sources::subiekt_gt
