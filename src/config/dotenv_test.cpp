#include "config/dotenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrova::config {
namespace {

TEST(DotenvTest, ReadsEveryValueForm) {
  struct Case {
    std::string text;
    DotenvValues want;
  };
  const Case cases[] = {
      {"", {}},
      {"\n# only a comment\n   \n", {}},
      {"A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
      {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"\xEF\xBB\xBF"
       "A=1",
       {{"A", "1"}}},
      {"export SERVER_PORT=9000", {{"SERVER_PORT", "9000"}}},
      {"  KEY  =   spaced value   ", {{"KEY", "spaced value"}}},
      {"KEY=value # comment", {{"KEY", "value"}}},
      {"KEY=a#b", {{"KEY", "a#b"}}},
      {"KEY=", {{"KEY", ""}}},
      {"KEY= # nothing", {{"KEY", ""}}},
      {"KEY='lit\\n $x # not a comment'", {{"KEY", "lit\\n $x # not a comment"}}},
      {"KEY=\"a\\nb \\\"q\\\" c\\\\d\" # comment", {{"KEY", "a\nb \"q\" c\\d"}}},
      {"KEY=\"\"", {{"KEY", ""}}},
      {"my.key_2=x", {{"my.key_2", "x"}}},
      {"KEY=first\nKEY=second", {{"KEY", "second"}}},
      {"exported=1", {{"exported", "1"}}},
  };
  for (const Case& c : cases) {
    auto got = parse_dotenv(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(DotenvTest, AnyMalformedLineFailsTheWholeText) {
  const std::string bad_lines[] = {
      "JUST_A_WORD",
      "=value",
      "BAD KEY=1",
      "KEY-DASH=1",
      "KEY='unterminated",
      "KEY=\"unterminated \\\"",
      "KEY=\"closed\" trailing",
  };
  for (const std::string& bad : bad_lines) {
    EXPECT_FALSE(parse_dotenv("GOOD=1\n" + bad + "\nALSO_GOOD=2\n").has_value()) << bad;
  }
}

TEST(DotenvTest, MissingFileIsAnError) {
  kestrova::testing::TempDir dir;
  EXPECT_FALSE(read_dotenv_file(dir / ".env").has_value());
  kestrova::testing::write_file(dir / ".env", "A=1\n");
  EXPECT_EQ(read_dotenv_file(dir / ".env").value(), (DotenvValues{{"A", "1"}}));
}

}  // namespace
}  // namespace kestrova::config
