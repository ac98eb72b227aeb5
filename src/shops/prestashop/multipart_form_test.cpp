#include "shops/prestashop/multipart_form.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::shops::prestashop {
namespace {

using ::testing::StartsWith;

TEST(MultipartFormTest, HoldsOneFilePartBetweenItsBoundaries) {
  const std::string data = std::string("\xFF\xD8\xFF\0\r\n--x", 9);
  const EncodedForm form = encode_multipart({.field = "image",
                                             .filename = "a \"b\"\r\n.jpg",
                                             .content_type = "image/jpeg",
                                             .data = data});

  ASSERT_THAT(form.content_type, StartsWith("multipart/form-data; boundary="));
  const std::string boundary = form.content_type.substr(form.content_type.find('=') + 1);
  EXPECT_GE(boundary.size(), 20u);
  EXPECT_EQ(form.body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"a b.jpg\"\r\n"
                "Content-Type: image/jpeg\r\n\r\n" +
                data + "\r\n--" + boundary + "--\r\n");
  // Each form draws its own boundary.
  EXPECT_NE(encode_multipart({.field = "image"}).content_type, form.content_type);
}

}  // namespace
}  // namespace kestrova::shops::prestashop
