/*
 * Runs decode_json_document through scanner and reader together, on accepted documents and on each
 * way the text is refused here: trailing bytes, an oversized number and excess nesting.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace kestrova::common {
namespace {

TEST(JsonReaderTest, WholeDocuments) {
  auto tiers = decode_json_document(" [ {\"a\":1.50,\"b\":\"\xff\",\"a\":2}, null ] \n");
  ASSERT_TRUE(tiers);
  EXPECT_EQ(encode_json(*tiers).value(), "[{\"a\":2,\"b\":\"\uFFFD\"},null]");

  // The raw string leaves the escapes for the decoder: one pair to join, then a lone high half
  // before x.
  auto text = decode_json_document(R"("a\u00e9\ud83d\ude00\ud800x")");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\u00e9\U0001F600\uFFFDx");

  auto trailing = decode_json_document("[1] x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind, JsonDecodeError::Kind::kSyntax);
  // Offsets count the offending byte itself, and x is the fifth.
  EXPECT_EQ(trailing.error().offset, 5u);

  // Too large for a double is a wrong type; too small reads as zero.
  auto huge = decode_json_document("[1e400]");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, JsonDecodeError::Kind::kWrongType);
  EXPECT_EQ(huge.error().expected, "float64");
  EXPECT_EQ(huge.error().text,
            R"(json: cannot unmarshal number 1e400 into field "" of type float64)");
  EXPECT_EQ(decode_json_document("[-1e-400]").value(), nlohmann::json::parse("[-0.0]"));

  // The brackets balance, so depth alone can cause the refusal.
  EXPECT_FALSE(decode_json_document(std::string(kMaxJsonNesting + 1, '[') +
                                    std::string(kMaxJsonNesting + 1, ']')));
}

}  // namespace
}  // namespace kestrova::common
