#include "api/json_decode.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace kestrova::api {
namespace {

struct Address {
  std::string city;
  std::int32_t zip = 0;
};

// A record with one member of every kind.
struct Sample {
  std::string name = "preset";
  std::optional<std::string> note = "preset";
  std::int32_t count = -5;
  std::optional<std::int32_t> tier = 3;
  bool enabled = false;
  std::optional<bool> visible;
  std::optional<nlohmann::json> config;
  RawJson tiers;
  Address address;

  std::vector<JsonField> fields() {
    return {
        {"name", &name},
        {"note", &note},
        {"count", &count},
        {"tier", &tier},
        {"enabled", &enabled},
        {"visible", &visible},
        {"config", &config},
        {"tiers", &tiers},
        {"address", std::vector<JsonField>{{"city", &address.city}, {"zip", &address.zip}}},
    };
  }
};

// The client's message for `body`, or "" when it decodes.
std::string message_for(std::string_view body) {
  Sample sample;
  auto decoded = decode_json(body, sample.fields());
  return decoded ? "" : json_decode_message(decoded.error());
}

TEST(JsonDecodeTest, RefusedBodiesAnswerTheirMessage) {
  const std::string long_key(150, 'k');
  const std::string key_for_100_bytes(78, 'k');  // 21 + 78 + 1 bytes of message
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      // Nothing, or a body cut short inside the value.
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{\"name\":\"a\"", "unexpected EOF"},
      {"{\"name\":\"a", "unexpected EOF"},
      {"{\"name\":tr", "unexpected EOF"},
      {"{\"count\":1.", "unexpected EOF"},
      {"  [", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {std::string(kMaxJsonNesting, '['), "unexpected EOF"},
      // Syntax: the count of bytes up to and including the offending one.
      {"x", "Invalid JSON syntax at byte offset 1"},
      {"\xff", "Invalid JSON syntax at byte offset 1"},
      {"{\"name\" 1}", "Invalid JSON syntax at byte offset 9"},
      {"{\"name\":\"a\",}", "Invalid JSON syntax at byte offset 13"},
      {"{\"count\":01}", "Invalid JSON syntax at byte offset 11"},
      {"{\"name\":tru}", "Invalid JSON syntax at byte offset 12"},
      {"{\"name\":\"a\\q\"}", "Invalid JSON syntax at byte offset 12"},
      {"{\"name\":\"a\x01\"}", "Invalid JSON syntax at byte offset 11"},
      {"{\"count\":-}", "Invalid JSON syntax at byte offset 11"},
      {"{\"tiers\":[1 2]}", "Invalid JSON syntax at byte offset 13"},
      // The whole value is checked before any member is read.
      {"{\"count\":\"x\",\"name\":}", "Invalid JSON syntax at byte offset 21"},
      {std::string(kMaxJsonNesting + 1, '['), "Invalid JSON syntax at byte offset 1001"},
      // Wrong types name the dotted path and the field's type.
      {R"({"count":"7"})", "Field 'count' has wrong type (expected int32)"},
      {R"({"count":2147483648})", "Field 'count' has wrong type (expected int32)"},
      {R"({"count":-2147483649})", "Field 'count' has wrong type (expected int32)"},
      {R"({"count":99999999999999999999999})", "Field 'count' has wrong type (expected int32)"},
      {R"({"tier":1.5})", "Field 'tier' has wrong type (expected int32)"},
      {R"({"tier":1e2})", "Field 'tier' has wrong type (expected int32)"},
      {R"({"name":5})", "Field 'name' has wrong type (expected string)"},
      {R"({"note":["a"]})", "Field 'note' has wrong type (expected string)"},
      {R"({"enabled":"true"})", "Field 'enabled' has wrong type (expected bool)"},
      {R"({"visible":0})", "Field 'visible' has wrong type (expected bool)"},
      {R"({"config":[1]})", "Field 'config' has wrong type (expected object)"},
      {R"({"config":"x"})", "Field 'config' has wrong type (expected object)"},
      {R"({"config":{"a":[1e400]}})", "Field 'config' has wrong type (expected float64)"},
      {R"({"address":{"zip":"x"}})", "Field 'address.zip' has wrong type (expected int32)"},
      {R"({"address":5})", "Field 'address' has wrong type (expected object)"},
      {"[]", "Field '' has wrong type (expected object)"},
      {"5 ", "Field '' has wrong type (expected object)"},
      // Undeclared members, at any level; the first fault wins.
      {R"({"bogus":1})", R"(json: unknown field "bogus")"},
      {R"({"Name":"a"})", R"(json: unknown field "Name")"},
      {R"({"address":{"street":"x"}})", R"(json: unknown field "street")"},
      {R"({"a\"b":1})", R"(json: unknown field "a\"b")"},
      {R"({"count":"x","bogus":1})", "Field 'count' has wrong type (expected int32)"},
      {R"({"bogus":1,"count":"x"})", R"(json: unknown field "bogus")"},
      // Long decoder texts are cut at 100 bytes.
      {"{\"" + long_key + "\":1}", "json: unknown field \"" + long_key.substr(0, 79) + "..."},
      {"{\"" + key_for_100_bytes + "\":1}", "json: unknown field \"" + key_for_100_bytes + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_for(c.body), c.message) << c.body;
  }
}

TEST(JsonDecodeTest, FillsDeclaredMembersAndReadsNothingAfterTheValue) {
  Sample sample;
  auto decoded = decode_json(
      R"( {"name":"a\u00e9\ud83d\ude00","count":-2147483648,"tier":null,"note":null,
          "enabled":true,"visible":false,
          "config":{"b":1,"a":[1.50,{"z":null}],"c":1e-400,"d":"<&>"},
          "tiers": [ 1, {"x" : 2} ] ,
          "address":{"city":"Łódź","zip":7},
          "count":2147483647} trailing { garbage)",
      sample.fields());
  ASSERT_TRUE(decoded) << json_decode_message(decoded.error());
  EXPECT_EQ(sample.name, "a\u00e9\U0001F600");
  EXPECT_EQ(sample.count, 2147483647);  // the last of repeated members wins
  EXPECT_EQ(sample.tier, std::nullopt);
  EXPECT_EQ(sample.note, std::nullopt);
  EXPECT_TRUE(sample.enabled);
  EXPECT_EQ(sample.visible, false);
  ASSERT_TRUE(sample.config.has_value());
  EXPECT_EQ(common::encode_json(*sample.config).value(),
            R"({"a":[1.5,{"z":null}],"b":1,"c":0,"d":"\u003c\u0026\u003e"})");
  EXPECT_EQ(sample.tiers.text, R"([ 1, {"x" : 2} ])");
  EXPECT_EQ(sample.address.city, "Łódź");
  EXPECT_EQ(sample.address.zip, 7);
}

TEST(JsonDecodeTest, AbsentAndNullMembers) {
  Sample absent;
  ASSERT_TRUE(decode_json("{}", absent.fields()));
  EXPECT_EQ(absent.name, "preset");
  EXPECT_EQ(absent.note, "preset");
  EXPECT_EQ(absent.tier, 3);
  EXPECT_EQ(absent.config, std::nullopt);
  EXPECT_EQ(absent.tiers.text, std::nullopt);

  Sample nulls;
  nulls.config = nlohmann::json::object();
  ASSERT_TRUE(decode_json(
      R"({"name":null,"count":null,"note":null,"tier":null,"config":null,"tiers":null,"address":null})",
      nulls.fields()));
  EXPECT_EQ(nulls.name, "preset");  // plain variables keep their value
  EXPECT_EQ(nulls.count, -5);
  EXPECT_EQ(nulls.note, std::nullopt);  // optional ones are emptied
  EXPECT_EQ(nulls.tier, std::nullopt);
  EXPECT_EQ(nulls.config, std::nullopt);
  EXPECT_EQ(nulls.tiers.text, "null");  // raw members keep what was sent

  Sample whole_null;
  ASSERT_TRUE(decode_json("null", whole_null.fields()));
  EXPECT_EQ(whole_null.name, "preset");
}

TEST(JsonDecodeTest, TextBecomesValidUtf8) {
  Sample sample;
  ASSERT_TRUE(decode_json("{\"name\":\"a\xff\xc3(\\ud800x\\udc00\",\"note\":\"\xed\xa0\x80\"}",
                          sample.fields()));
  EXPECT_EQ(sample.name, "a\uFFFD\uFFFD(\uFFFDx\uFFFD");
  EXPECT_EQ(sample.note, "\uFFFD\uFFFD\uFFFD");
}

TEST(JsonDecodeTest, DecoderTextsAndLenientDecoding) {
  Sample sample;
  auto syntax = decode_json("{\"name\" 1}", sample.fields());
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind, JsonDecodeError::Kind::kSyntax);
  EXPECT_EQ(syntax.error().text, "invalid character '1' after object key");

  auto lenient =
      decode_json(R"({"bogus":{"x":[1]},"name":"a"})", sample.fields(), UnknownMembers::kIgnore);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(sample.name, "a");
}

TEST(JsonDecodeTest, WholeDocuments) {
  auto tiers = decode_json_document(" [ {\"a\":1.50,\"b\":\"\xff\"}, null ] \n");
  ASSERT_TRUE(tiers);
  EXPECT_EQ(common::encode_json(*tiers).value(), "[{\"a\":1.5,\"b\":\"\uFFFD\"},null]");

  auto trailing = decode_json_document("[1] x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(json_decode_message(trailing.error()), "Invalid JSON syntax at byte offset 5");
  auto huge = decode_json_document("[1e400]");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, JsonDecodeError::Kind::kWrongType);
}

TEST(JsonDecodeTest, DecodeRequestAnswersTheEnvelope) {
  Sample sample;
  Request request;
  request.body = R"({"count":"x"})";
  Response response;
  EXPECT_FALSE(decode_json_request(request, response, sample.fields()));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(
      response.body,
      R"x({"code":"VALIDATION_ERROR","message":"Field 'count' has wrong type (expected int32)"})x"
      "\n");

  request.body = R"({"count":4})";
  Response untouched;
  EXPECT_TRUE(decode_json_request(request, untouched, sample.fields()));
  EXPECT_EQ(untouched.status, 0);
  EXPECT_EQ(sample.count, 4);
}

}  // namespace
}  // namespace kestrova::api
