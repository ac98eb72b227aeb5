#include "common/json_writer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

std::string encoded_string(std::string_view text) {
  JsonWriter writer;
  writer.string(text);
  return std::move(writer).finish().value();
}

Result<std::string> raw_text(std::string_view text) {
  JsonWriter writer;
  writer.raw(text);
  return std::move(writer).finish();
}

TEST(JsonWriterTest, DoublesUseShortestTextWithExponentOnlyAtTheExtremes) {
  struct Case {
    double value;
    std::string want;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {0, "0"},
      {-0.0, "-0"},
      {123456789.123, "123456789.123"},
      {2.5e-6, "0.0000025"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},
      {1e-10, "1e-10"},
      {-1.25e-100, "-1.25e-100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567890.0, "12345678901234567000"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.000123, "0.000123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_double(c.value), c.want) << c.want;
  }
}

TEST(JsonWriterTest, NonFiniteNumbersFailTheWholeEncoding) {
  struct Case {
    double value;
    std::string want;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    JsonWriter writer;
    writer.begin_array().number(1).number(c.value).number(2).end_array();
    const auto got = std::move(writer).finish();
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
  EXPECT_FALSE(encode_json(nlohmann::json{{"a", {1, std::nan("")}}}).has_value());
}

TEST(JsonWriterTest, StringsAreEscapedForHtmlAndRepairedUtf8) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), "\"\\u0001\\u001f\x7f\\u0000\""},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"zażółć € \U0001D11E \uFFFD", "\"zażółć € \U0001D11E \uFFFD\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xc3", R"("cut\ufffd")"},
      {"overlong\xc0\xaf", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"too high\xf4\x90\x80\x80", R"("too high\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x82 x", R"("\ufffd\ufffd x")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded_string(c.text), c.want) << c.want;
  }
}

TEST(JsonWriterTest, DocumentModelValues) {
  struct Case {
    nlohmann::json value;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {nlohmann::json::array(), "[]"},
      {nlohmann::json::object(), "{}"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {12345678901234LL, "12345678901234"},
      {1.0, "1"},
      {nlohmann::json::parse(R"({"b": {"z": 1, "y": [2, {"d": null, "c": "<"}]}, "a": 0.5})"),
       R"({"a":0.5,"b":{"y":[2,{"c":"\u003c","d":null}],"z":1}})"},
      // Byte order: upper case before lower case, multi-byte UTF-8 last.
      {nlohmann::json{{"é", 1}, {"aa", 2}, {"a", 3}, {"B", 4}}, R"({"B":4,"a":3,"aa":2,"é":1})"},
  };
  for (const auto& c : cases) {
    const auto got = encode_json(c.value);
    ASSERT_TRUE(got.has_value()) << c.want;
    EXPECT_EQ(*got, c.want);
  }

  nlohmann::ordered_json ordered;
  ordered["b"] = 1;
  ordered["a"] = {{"y", 1}, {"x", 2}};
  EXPECT_EQ(encode_json(ordered).value(), R"({"b":1,"a":{"y":1,"x":2}})");
}

TEST(JsonWriterTest, StreamedRecordKeepsDeclaredOrder) {
  JsonWriter writer;
  writer.begin_object()
      .key("id")
      .number(7)
      .key("name")
      .string("Drill <18V>")
      .key("tags")
      .begin_array()
      .string("a")
      .begin_array()
      .end_array()
      .null()
      .end_array()
      .key("config")
      .raw(" {\n  \"token\" : \"x\" ,\"n\": 1.50 }\n")
      .key("ratio")
      .number(0.25)
      .key("ok")
      .boolean(false)
      .key("empty")
      .begin_object()
      .end_object()
      .end_object();
  EXPECT_EQ(std::move(writer).finish().value(),
            R"({"id":7,"name":"Drill \u003c18V\u003e","tags":["a",[],null],)"
            R"("config":{"token":"x","n":1.50},"ratio":0.25,"ok":false,"empty":{}})");
}

TEST(JsonWriterTest, MisplacedStructureFails) {
  JsonWriter unclosed;
  unclosed.begin_object().key("a").begin_array();
  EXPECT_FALSE(std::move(unclosed).finish().has_value());

  JsonWriter mismatched;
  mismatched.begin_object().end_array();
  EXPECT_FALSE(std::move(mismatched).finish().has_value());

  JsonWriter key_in_array;
  key_in_array.begin_array().key("a").number(1).end_array();
  EXPECT_FALSE(std::move(key_in_array).finish().has_value());
}

TEST(JsonWriterTest, RawTextIsCompactedAsWritten) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {" { \"b\" : [ 1 , 2.50 , -0 , 1E+3, 0e-0 ] ,\r\n\t\"a\" : \"x < y & z\" } ",
       R"({"b":[1,2.50,-0,1E+3,0e-0],"a":"x \u003c y \u0026 z"})"},
      {R"( "\u00e9\/\"\\ \n" )", R"("\u00e9\/\"\\ \n")"},
      {"\"sep\u2028 bad\xff\"", R"("sep\u2028 bad\ufffd")"},
      {"null", "null"},
      {"\ttrue ", "true"},
      {"[ ]", "[]"},
      {"{\"a\":{\"b\":[false,{}]}}", R"({"a":{"b":[false,{}]}})"},
      {"12345678901234567890123", "12345678901234567890123"},
  };
  for (const auto& c : cases) {
    const auto got = raw_text(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JsonWriterTest, RawTextThatIsNotJsonFails) {
  for (const std::string& text : std::vector<std::string>{
           "",           "   ",       "{",       "[1,]",        "{\"a\" 1}",
           "{\"a\":1,}", "{a:1}",     "01",      "1.",          "-",
           "1e",         ".5",        "+1",      "tru",         "nul",
           "\"abc",      "\"a\x01\"", R"("\x")", R"("\u12g4")", "{} {}",
           "[1 2]",      "NaN",       "'a'",     "[}",          std::string(20000, '[')}) {
    const auto got = raw_text(text);
    EXPECT_FALSE(got.has_value()) << text.substr(0, 20);
  }
  EXPECT_EQ(raw_text("[1 2]").error().message(),
            "json: invalid raw JSON: invalid character '2' after array element");
  EXPECT_EQ(raw_text("").error().message(), "json: invalid raw JSON: unexpected end of JSON input");
}

}  // namespace
}  // namespace kestrova::common
