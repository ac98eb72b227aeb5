#include "common/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

TEST(ToUtf16Test, ConvertsEverySequenceLengthAndReplacesBrokenBytes) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"pa;ss={x}", u"pa;ss={x}"},
      {"hasło żółć", u"hasło żółć"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x94\x8C", u"\U0001F50C"},  // a surrogate pair
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"\xC5", u"\uFFFD"},                      // cut short
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
  }
}

}  // namespace
}  // namespace kestrova::common
