#include "shops/prestashop/multipart_form.h"

#include <random>

#include <fmt/format.h>

namespace kestrova::shops::prestashop {
namespace {

constexpr int kBoundaryRandomBytes = 16;

std::string random_boundary() {
  std::random_device random;
  std::string boundary = "KestrovaFormBoundary";
  for (int i = 0; i < kBoundaryRandomBytes; ++i) {
    boundary += fmt::format("{:02x}", static_cast<unsigned>(random() & 0xFF));
  }
  return boundary;
}

// A header parameter value cannot carry these.
std::string header_safe(std::string text) {
  std::erase_if(text, [](char c) { return c == '"' || c == '\\' || c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

EncodedForm encode_multipart(const FormFile& file) {
  std::string boundary = random_boundary();
  while (file.data.find(boundary) != std::string::npos) boundary = random_boundary();
  std::string body = fmt::format(
      "--{}\r\n"
      "Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
      "Content-Type: {}\r\n"
      "\r\n",
      boundary, header_safe(file.field), header_safe(file.filename),
      header_safe(file.content_type));
  body += file.data;
  body += fmt::format("\r\n--{}--\r\n", boundary);
  return {.content_type = "multipart/form-data; boundary=" + boundary, .body = std::move(body)};
}

}  // namespace kestrova::shops::prestashop
