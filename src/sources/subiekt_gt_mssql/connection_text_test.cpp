/*
 * Pins the exact text connection_text builds, since the driver parses it and a small change in
 * quoting can alter which server or account is used. The tests cover the two ways of logging in,
 * the braced and bare forms of a value, and the values refused because neither form can hold them.
 */
#include "sources/subiekt_gt_mssql/connection_text.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::sources::subiekt_gt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixed settings that close each text, with no ';' after the last one.
constexpr char kTail[] =
    "Encryption=require;TDS_Version=7.4;ClientCharset=UTF-8;TextSize=2147483647";

// Whole texts are compared, so an added, lost or reordered key fails the test.
TEST(ConnectionTextTest, SqlServerLoginAndWindowsAuthentication) {
  const ConnectionTarget login{.server = "erp.local",
                               .port = 1533,
                               .database = "Firma",
                               .username = "sa",
                               .password = "tajne"};
  EXPECT_EQ(connection_text(login),
            std::string("Driver={FreeTDS};Server={erp.local};Port=1533;Database={Firma};UID={sa};"
                        "PWD={tajne};") +
                kTail);

  // The copy keeps its username and password, which shows that Windows authentication leaves both
  // out of the text.
  ConnectionTarget windows = login;
  windows.windows_authentication = true;
  EXPECT_EQ(connection_text(windows, "/usr/lib/odbc/libtdsodbc.so"),
            std::string("Driver={/usr/lib/odbc/libtdsodbc.so};Server={erp.local};Port=1533;"
                        "Database={Firma};Trusted_Connection=Yes;") +
                kTail);
}

// Each value lands in one key whatever it holds; the fake server's tests
// show the driver reading these forms back as the values given.
TEST(ConnectionTextTest, ValuesAreCarriedWhole) {
  struct Case {
    std::string password;
    std::string carried;
  };
  // Without '}' a value goes in braces, even when empty or padded with spaces; \"{x\" becomes
  // \"{{x}\". With '}' it goes bare, so \"a}b=c\" stays as it is.
  const std::vector<Case> cases = {
      {"", "PWD={};"},         {"a;b=c", "PWD={a;b=c};"},
      {"{x", "PWD={{x};"},     {" spaced ", "PWD={ spaced };"},
      {"a}b", "PWD=a}b;"},  // the driver does not unescape "}}"
      {"a}b=c", "PWD=a}b=c;"}, {"hasło", "PWD={hasło};"},
  };
  for (const Case& c : cases) {
    const auto text =
        connection_text({.server = "s", .database = "d", .username = "u", .password = c.password});
    ASSERT_TRUE(text) << c.password;
    // The ';' before and the next key after fix both ends of the value, so nothing extra can slip
    // in around it.
    EXPECT_THAT(*text, HasSubstr(";" + c.carried + "Encryption=require;")) << c.password;
  }
}

TEST(ConnectionTextTest, ValuesThatCannotBeCarriedAreRefusedByNameNotValue) {
  struct Case {
    ConnectionTarget target;
    std::string setting;
  };
  // The first four hold '}' together with ';' or a leading '{', ruling out both forms. The last
  // needs its explicit length of 3, or the string would end at the NUL.
  const std::vector<Case> cases = {
      {{.server = "s", .database = "d", .username = "u", .password = "a};Server=evil"}, "password"},
      {{.server = "s", .database = "d", .username = "u", .password = "{a}"}, "password"},
      {{.server = "s;x}", .database = "d", .username = "u"}, "server"},
      {{.server = "s", .database = "d}{;", .username = "u"}, "database"},
      {{.server = "s", .database = "d", .username = std::string("u\0v", 3)}, "username"},
  };
  for (const Case& c : cases) {
    const auto text = connection_text(c.target);
    // Stops here on success, because error() below is meaningful only for a failed result.
    ASSERT_FALSE(text) << c.setting;
    EXPECT_THAT(text.error().message(), HasSubstr("the '" + c.setting + "' value"));
    EXPECT_THAT(text.error().message(), Not(HasSubstr("evil")));
  }
}

}  // namespace
}  // namespace kestrova::sources::subiekt_gt
