/*
 * Checks how pattern text is split and compiled, which names the result excludes, and that
 * patterns with nested repetition still finish on long names.
 */
#include "shops/idosell/exclusion_patterns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::shops::idosell {
namespace {

TEST(IdoSellExclusionPatternsTest, LinesAreTrimmedAndInvalidOnesLeftOut) {
  auto sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log({sink});
  // Four lines go in: "^Test" once trimmed, an empty one, "(unclosed", which is refused, and
  // "zestaw$", leaving two patterns.
  const auto patterns = ExclusionPatterns::compile("  ^Test \r\n\n(unclosed\nzestaw$\n", log);
  EXPECT_EQ(patterns.size(), 2u);
  EXPECT_THAT(sink->messages(),
              ::testing::ElementsAre(::testing::StartsWith(
                  "IdoSellAdapter: Invalid regex pattern '(unclosed': missing )")));
  // Matching is case-sensitive, and anchors hold: "My Test" does not start with Test, and "zestaw
  // wierteł" does not end in zestaw.
  const struct {
    const char* name;
    bool excluded;
  } cases[] = {{"Test drill", true},      {"My Test", false}, {"Wiertarka zestaw", true},
               {"zestaw wierteł", false}, {"", false},        {"test drill", false}};
  for (const auto& c : cases) EXPECT_EQ(patterns.excludes(c.name), c.excluded) << c.name;
  EXPECT_EQ(ExclusionPatterns::compile("", log).size(), 0u);
}

// Patterns that make backtracking engines take exponential time stay linear
// in RE2: this finishes at once instead of hanging the run.
TEST(IdoSellExclusionPatternsTest, CatastrophicPatternsMatchInLinearTime) {
  common::ProcessLog log{std::vector<std::shared_ptr<common::LogSink>>{}};
  const auto patterns = ExclusionPatterns::compile("^(a+)+$\n(x|x)*y", log);
  ASSERT_EQ(patterns.size(), 2u);
  // The "!" defeats the first pattern and the missing y the second, so neither can succeed early.
  const std::string name = std::string(5000, 'a') + "!" + std::string(5000, 'x');
  EXPECT_FALSE(patterns.excludes(name));
}

}  // namespace
}  // namespace kestrova::shops::idosell
