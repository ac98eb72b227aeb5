#include "common/json_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace kestrova::common {
namespace {

TEST(JsonScannerTest, FindsTheEndOfTheFirstValueOrItsFirstFault) {
  using Kind = JsonDecodeError::Kind;
  const struct {
    std::string text;
    std::size_t length;  // when scanned
    Kind kind = Kind::kSyntax;
    std::string error{};
    std::size_t offset = 0;
  } cases[] = {
      {" [1, {\"a\":null}] tail", 16},
      {"12 ", 2},
      {"-0.5e+3", 7},
      {"\"a\\u00e9\"x", 9},
      {"true", 4},
      {"", 0, Kind::kEndOfInput, "EOF"},
      {" \n", 0, Kind::kEndOfInput, "EOF"},
      {"[1,", 0, Kind::kUnexpectedEnd, "unexpected EOF"},
      {"1.", 0, Kind::kUnexpectedEnd, "unexpected EOF"},
      {"\"abc", 0, Kind::kUnexpectedEnd, "unexpected EOF"},
      {"[1 2]", 0, Kind::kSyntax, "invalid character '2' after array element", 4},
      {"{\"a\" 1}", 0, Kind::kSyntax, "invalid character '1' after object key", 6},
      {"{\"a\":1,}", 0, Kind::kSyntax,
       "invalid character '}' looking for beginning of object key string", 8},
      {"1.x", 0, Kind::kSyntax, "invalid character 'x' after decimal point in numeric literal", 3},
      {"1ex", 0, Kind::kSyntax, "invalid character 'x' in exponent of numeric literal", 3},
      {"-x", 0, Kind::kSyntax, "invalid character 'x' in numeric literal", 2},
      {"tru ", 0, Kind::kSyntax, "invalid character ' ' in literal true (expecting 'e')", 4},
      {"\"\\q\"", 0, Kind::kSyntax, "invalid character 'q' in string escape code", 3},
      {"\"\\u12g4\"", 0, Kind::kSyntax, "invalid character 'g' in \\u hexadecimal character escape",
       6},
      {"\"a\x01\"", 0, Kind::kSyntax, "invalid character '\\x01' in string literal", 3},
      {"'a'", 0, Kind::kSyntax, "invalid character '\\'' looking for beginning of value", 1},
      {"\xEF\xBB\xBF[]", 0, Kind::kSyntax,
       "invalid character '\\xef' looking for beginning of value", 1},
  };
  for (const auto& c : cases) {
    const auto scanned = scan_json_value(c.text, kMaxJsonNesting);
    if (c.error.empty()) {
      ASSERT_TRUE(scanned) << c.text << ": " << scanned.error().text;
      EXPECT_EQ(*scanned, c.length) << c.text;
      continue;
    }
    ASSERT_FALSE(scanned) << c.text;
    EXPECT_EQ(scanned.error().kind, c.kind) << c.text;
    EXPECT_EQ(scanned.error().text, c.error) << c.text;
    EXPECT_EQ(scanned.error().offset, c.offset) << c.text;
  }
}

TEST(JsonScannerTest, AWholeTextAllowsOnlyWhiteSpaceAfterItsValue) {
  EXPECT_EQ(scan_json_text(" [] \r\n", kMaxJsonNesting).value(), 3u);
  EXPECT_EQ(scan_json_text("01", kMaxJsonNesting).error().text,
            "invalid character '1' after top-level value");
  const auto trailing = scan_json_text("{} x", kMaxJsonNesting);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().offset, 4u);
}

TEST(JsonScannerTest, NestingIsLimitedByTheCaller) {
  const std::string three = "[[[]]]";
  EXPECT_TRUE(scan_json_value(three, 3));
  const auto deeper = scan_json_value(three, 2);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().text, "invalid character '[' exceeded max depth");
  EXPECT_EQ(deeper.error().offset, 3u);
}

// The writer's compaction runs on the same scanner as decoding: over
// seeded damaged texts it refuses exactly what the scanner refuses, and what
// it writes decodes to the same document as what it read.
TEST(JsonScannerTest, CompactionAcceptsExactlyWhatTheScannerAccepts) {
  const std::vector<std::string> seeds = {
      R"( { "b" : [ 1 , 2.50 , -0 , 1E+3, 0e-0, true, false, null ] , "a" : "x < y \u00e9 \ud83d\ude00" } )",
      R"([{"minPrice":0,"modifierType":"percent","modifierValue":1.5,"note":"\"\\\/\b\f\n\r\t"}])",
      "\"plain \xC5\x82\xC3\xB3"
      "d\xC5\xBA text\"",
      "-12.5e-3",
  };
  const std::string alphabet = " \t\n{}[]:,\"\\/0123456789.eE+-abfnrtu\x01\xC5\xFF";
  std::mt19937 random(20240611);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:
          text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 2:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        default:
          text.resize(at);
      }
    }
    JsonWriter writer;
    writer.raw(text);
    const auto compacted = std::move(writer).finish();
    const auto scanned = scan_json_text(text, kMaxJsonNesting);
    ASSERT_EQ(compacted.has_value(), scanned.has_value()) << text;
    if (!scanned) {
      const std::string reason = scanned.error().kind == JsonDecodeError::Kind::kSyntax
                                     ? scanned.error().text
                                     : "unexpected end of JSON input";
      EXPECT_EQ(compacted.error().message(), "json: invalid raw JSON: " + reason) << text;
      continue;
    }
    ++accepted;
    const auto read = decode_json_document(text);
    const auto written = decode_json_document(*compacted);
    ASSERT_TRUE(written) << *compacted;
    if (read) {
      EXPECT_EQ(*written, *read) << text;
    }
  }
  EXPECT_GT(accepted, 100);  // the damage leaves enough texts whole to compare
}

}  // namespace
}  // namespace kestrova::common
