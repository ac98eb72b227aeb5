/*
 * Checks the settings reader on JSON built in memory, with no server involved. Each case starts
 * from one complete config, changes or removes members, and compares the fields read back. One
 * test covers how numbers are cut and when defaults step in, the other which login members count
 * for each kind of authentication.
 */
#include "sources/subiekt_gt_mssql/source_settings.h"

#include <vector>

#include <gtest/gtest.h>

namespace kestrova::sources::subiekt_gt {
namespace {

using Json = nlohmann::json;

// Leaves out authType, port and priceLevel, so a test that adds none of them sees their defaults.
Json base() {
  return {{"server", "erp"}, {"database", "Firma"}, {"username", "sa"}, {"warehouseIds", {1}}};
}

TEST(SourceSettingsTest, NumbersAreCutToWholeValuesWithDefaultsForTheRest) {
  struct Case {
    Json port;  // null: absent
    int expected;
  };
  // The cut goes toward zero, so -2.5 gives -2, not -3. 1e12 is a number but too large for 32
  // bits, and falls back like the text and the boolean.
  const std::vector<Case> ports = {
      {nullptr, 1433}, {1433.9, 1433}, {1500, 1500}, {"1500", 1433},
      {-2.5, -2},      {1e12, 1433},   {true, 1433},
  };
  for (const Case& c : ports) {
    Json config = base();
    if (!c.port.is_null()) config["port"] = c.port;
    const auto read = read_source_settings(config);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->target.port, c.expected) << c.port.dump();
  }

  // Case is reused here: its `port` member holds the price level.
  const std::vector<Case> levels = {{nullptr, 1}, {3.7, 3}, {"3", 1}, {10, 10}};
  for (const Case& c : levels) {
    Json config = base();
    if (!c.port.is_null()) config["priceLevel"] = c.port;
    const auto read = read_source_settings(config);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->price_level, c.expected) << c.port.dump();
  }

  Json config = base();
  // Six entries go in and six come out, since an unusable one becomes 0 in its own place.
  config["warehouseIds"] = {4, 1.9, "2", nullptr, -3, 1e15};
  const auto read = read_source_settings(config);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->warehouse_ids, (std::vector<std::int32_t>{4, 1, 0, 0, -3, 0}));
}

TEST(SourceSettingsTest, AuthenticationDecidesWhatIsRead) {
  Json windows = base();
  windows["authType"] = "windows";
  windows.erase("username");
  windows["password"] = 5;  // never read
  auto read = read_source_settings(windows);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->target.windows_authentication);
  EXPECT_EQ(read->target.username, "");

  Json login = base();
  login["password"] = "tajne";
  read = read_source_settings(login);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->target.windows_authentication);
  EXPECT_EQ(read->target.username, "sa");
  EXPECT_EQ(read->target.password, "tajne");

  login["password"] = 42;
  read = read_source_settings(login);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->target.password, "") << "a password that is no text is empty";

  // Another kind of authentication logs in with an empty name and password.
  Json other = base();
  other["authType"] = "azure";
  other["password"] = "tajne";
  read = read_source_settings(other);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->target.windows_authentication);
  EXPECT_EQ(read->target.username, "");
  EXPECT_EQ(read->target.password, "");
}

}  // namespace
}  // namespace kestrova::sources::subiekt_gt
