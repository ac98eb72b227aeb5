#include "shops/prestashop/field_rules.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova::shops::prestashop {
namespace {

TEST(FieldRulesTest, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"abcdef", 4, "abcd"},
      {"abc", 10, "abc"},
      // Each Polish letter is two bytes: the cut counts characters.
      {"żółć", 3, "żół"},
      {"a€b", 2, "a€"},
      // A stray byte counts as one character and is never split from nothing.
      {"a\xFF"
       "bc",
       2, "a\xFF"},
      // A sequence cut short at the end of the text is kept byte by byte.
      {"ab\xC5", 3, "ab\xC5"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_characters(c.text, c.limit), c.want) << c.text;
}

TEST(FieldRulesTest, MakesFriendlyUrlsFromNames) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"Wiertarka & wkrętarka 18V", 128, "wiertarka-wkretarka-18v"},
      {"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", 128, "zazolc-gesla-jazn"},
      {"Straße – Größe Ø 10", 128, "strasse-grosse-o-10"},
      {"  --Klucz 1/2\"--  ", 128, "klucz-1-2"},
      {"", 128, "product"},
      {"€ ™ →", 128, "product"},
      // A cut that ends on a hyphen drops it.
      {"abc def", 4, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_rewrite_for(c.name, c.limit), c.want) << c.name;
}

TEST(FieldRulesTest, AcceptsOnlyEansWithTheirCheckDigit) {
  struct Case {
    std::string ean;
    bool valid;
  };
  const Case cases[] = {
      {"5901234123457", true},   {"4006381333931", true},  {"96385074", true},
      {"5901234123458", false},                            // wrong check digit
      {"96385075", false},       {"590123412345", false},  // 12 digits
      {"59012341234570", false}, {"59012341234A7", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_ean(c.ean), c.valid) << c.ean;
}

TEST(FieldRulesTest, ReadsCategoryIdsOnlyFromWholeNumbers) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"15", 15},
      {"2", 2},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"15a", std::nullopt},
      {"Elektronarzędzia/Wiertarki", std::nullopt},
      {" 15", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(category_id_of(c.text), c.want) << c.text;
}

TEST(FieldRulesTest, MetaTextsLoseMarkup) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"<p>Sharp <b>blade</b></p>\n<ul><li>2 m</li></ul>", "Sharp blade 2 m"},
      {"a = b {c}", "a b c"},
      {"  spaced\t\tout  ", "spaced out"},
      {"Drill & bit", "Drill & bit"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_meta_text(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kestrova::shops::prestashop
