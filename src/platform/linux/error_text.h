#pragma once
// System error numbers as the rest of the program words errors:
// "permission denied", "no such file or directory".

#include <cstring>
#include <string>

namespace kestrova::platform::linux_detail {

inline std::string error_text(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace kestrova::platform::linux_detail
