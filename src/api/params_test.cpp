#include "api/params.h"

#include <gtest/gtest.h>

namespace kestrova::api {
namespace {

TEST(ParamsTest, ReadsDecimalInt32Only) {
  const struct {
    std::string_view text;
    std::int32_t value;
  } good[] = {
      {"7", 7},
      {"007", 7},
      {"+7", 7},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"000", 0},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0000000000000000000000000042", 42},
  };
  for (const auto& c : good) {
    auto value = parse_query_int32(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
  }

  for (std::string_view bad :
       {"", "+", "-", "2147483648", "-2147483649", "99999999999999999999", "1.5", "7.0", "abc",
        " 7", "7 ", "0x10", "1e3", "++1", "+-1", "1_000", "７"}) {
    EXPECT_FALSE(parse_query_int32(bad)) << bad;
  }
}

TEST(ParamsTest, IdParamAnswersInvalidIdParameter) {
  Request request;
  request.path_params["id"] = "12a";
  Response response;
  EXPECT_EQ(id_param_or_answer(request, response), std::nullopt);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"code":"VALIDATION_ERROR","message":"Invalid ID parameter"})"
                           "\n");

  request.path_params["id"] = "-3";
  Response untouched;
  EXPECT_EQ(id_param_or_answer(request, untouched), -3);
  EXPECT_EQ(untouched.status, 0);
}

}  // namespace
}  // namespace kestrova::api
