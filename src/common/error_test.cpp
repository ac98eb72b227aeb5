#include "common/error.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

Result<int> find_row(bool present) {
  if (!present) return fail(not_found_error());
  return 7;
}

TEST(ErrorTest, WrapPrefixesContextAndKeepsCause) {
  struct Case {
    std::vector<std::string> contexts;
    std::string want;
  };
  const Case cases[] = {
      {{}, "record not found"},
      {{"wholesaler not found"}, "wholesaler not found: record not found"},
      {{"inner", "outer"}, "outer: inner: record not found"},
  };
  for (const auto& c : cases) {
    Error e = find_row(false).error();
    for (const auto& ctx : c.contexts) e = wrap(ctx, e);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_TRUE(e.is(ErrorKind::kNotFound)) << c.want;
    const Error* root = &e;
    while (root->cause() != nullptr) root = root->cause();
    EXPECT_EQ(root->message(), "record not found");
  }
  EXPECT_EQ(find_row(true).value(), 7);
}

// Result keeps std::expected's comparison with a value, from either side; an
// error equals no value.
TEST(ErrorTest, ResultComparesWithAValueFromEitherSide) {
  EXPECT_TRUE(find_row(true) == 7);
  EXPECT_TRUE(7 == find_row(true));
  EXPECT_TRUE(8 != find_row(true));
  EXPECT_FALSE(7 == find_row(false));
  EXPECT_FALSE(find_row(false) == 7);
}

}  // namespace
}  // namespace kestrova
