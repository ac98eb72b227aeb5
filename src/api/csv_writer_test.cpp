#include "api/csv_writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::api {
namespace {

TEST(CsvWriterTest, QuotesWhatWouldBreakAFieldAndDisarmsFormulas) {
  const struct {
    std::string value;
    std::string field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"Wiertarka 18V, 2 akumulatory", "Wiertarka 18V, 2 akumulatory"},
      {"a;b", "\"a;b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"Zażółć gęślą jaźń", "Zażółć gęślą jaźń"},
      {"=1+1", "'=1+1"},
      {"+48 600", "'+48 600"},
      {"-5", "'-5"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tindent", "'\tindent"},
      {"\r=x", "\"'\r=x\""},
      {"=\"x\";y", "\"'=\"\"x\"\";y\""},
      {"a=b", "a=b"},
      {"'quoted", "'quoted"},
  };
  for (const auto& c : cases) {
    std::string out;
    CsvWriter(out).text(c.value).text("next").end_row();
    EXPECT_EQ(out, c.field + ";next\r\n") << c.value;
  }
}

TEST(CsvWriterTest, WritesNumbersWithTheDecimalMarkAndAbsentOnesEmpty) {
  const struct {
    std::optional<double> value;
    std::string comma;
    std::string point;
  } cases[] = {
      {12.5, "12,5", "12.5"},
      {10.0, "10", "10"},
      {0.1, "0,1", "0.1"},
      {-3.25, "-3,25", "-3.25"},
      {1234567.89, "1234567,89", "1234567.89"},
      {1e21, "1000000000000000000000", "1000000000000000000000"},
      {0.000001, "0,000001", "0.000001"},
      {std::nullopt, "", ""},
      {std::numeric_limits<double>::quiet_NaN(), "", ""},
  };
  for (const auto& c : cases) {
    std::string comma;
    std::string point;
    CsvWriter(comma, ',').number(c.value).number(std::int64_t{-7}).end_row();
    CsvWriter(point, '.').number(c.value).number(std::optional<std::int64_t>()).end_row();
    EXPECT_EQ(comma, c.comma + ";-7\r\n") << c.point;
    EXPECT_EQ(point, c.point + ";\r\n") << c.point;
  }
}

}  // namespace
}  // namespace kestrova::api
