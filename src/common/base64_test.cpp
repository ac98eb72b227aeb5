#include "common/base64.h"

#include <gtest/gtest.h>

namespace kestrova::common {
namespace {

TEST(Base64Test, RoundTripsAndRefusesWhatIsNotBase64) {
  const struct {
    std::string bytes;
    std::string text;
  } pairs[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& p : pairs) {
    EXPECT_EQ(base64_encode(p.bytes), p.text);
    EXPECT_EQ(base64_decode(p.text), p.bytes) << p.text;
  }
  for (const char* bad : {"Zg=", "Zm9v\n", "Zm 9", "Zm9v*A==", "é123"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kestrova::common
