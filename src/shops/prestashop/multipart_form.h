#pragma once
// A multipart/form-data body holding one file, as the webservice takes
// uploads (RFC 7578).

#include <string>

namespace kestrova::shops::prestashop {

struct FormFile {
  std::string field{};         // the form field's name, such as "image"
  std::string filename{};      // quotes, backslashes and line breaks are dropped
  std::string content_type{};  // such as "image/jpeg"
  std::string data{};
};

struct EncodedForm {
  std::string content_type;  // "multipart/form-data; boundary=..."
  std::string body;
};

// The body with a random boundary that occurs nowhere in the file.
EncodedForm encode_multipart(const FormFile& file);

}  // namespace kestrova::shops::prestashop
