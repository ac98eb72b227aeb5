#include "sources/subiekt_gt_mssql/connection_text.h"

#include <fmt/format.h>

namespace kestrova::sources::subiekt_gt {
namespace {

// A server cuts (n)varchar(max) and text values at 4 KB unless the client
// asks for more on connecting, as Microsoft's own drivers always do; FreeTDS
// asks only when told.
constexpr std::string_view kWholeTexts = "TextSize=2147483647";

Status append_value(std::string& text, std::string_view key, std::string_view value,
                    std::string_view setting) {
  if (value.find('\0') != std::string_view::npos) {
    return fail(
        fmt::format("the '{}' value holds a NUL character, which the SQL Server driver "
                    "cannot take",
                    setting));
  }
  if (value.find('}') == std::string_view::npos) {
    text += fmt::format("{}={{{}}};", key, value);
    return {};
  }
  if (value.find(';') != std::string_view::npos || value.starts_with('{')) {
    return fail(
        fmt::format("the '{}' value holds '}}' together with ';' or a leading '{{', "
                    "which the SQL Server driver cannot take",
                    setting));
  }
  text += fmt::format("{}={};", key, value);
  return {};
}

}  // namespace

Result<std::string> connection_text(const ConnectionTarget& target, std::string_view driver) {
  std::string text;
  Status built = append_value(text, "Driver", driver, "driver");
  if (built) built = append_value(text, "Server", target.server, "server");
  if (built) text += fmt::format("Port={};", target.port);
  if (built) built = append_value(text, "Database", target.database, "database");
  if (built && target.windows_authentication) {
    text += "Trusted_Connection=Yes;";
  } else if (built) {
    built = append_value(text, "UID", target.username, "username");
    if (built) built = append_value(text, "PWD", target.password, "password");
  }
  if (!built) return fail(built.error());
  // "require" is FreeTDS's word for always encrypted; it validates no
  // certificate for a server named by host and port.
  text += "Encryption=require;TDS_Version=7.4;ClientCharset=UTF-8;";
  text += kWholeTexts;
  return text;
}

}  // namespace kestrova::sources::subiekt_gt
