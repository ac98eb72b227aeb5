#include "common/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kestrova::common {
namespace {

// Exponents from which a double is written in exponent form: below -4 or at
// six and above, so 100000 stays "100000" and a million becomes "1e+06".
constexpr int kSmallestPlainExponent = -4;
constexpr int kLargestPlainExponent = 5;

std::string natural_double(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // The scientific form gives the shortest digits and the decimal exponent.
  const auto scientific_end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string scientific(buffer, scientific_end);
  const int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  if (value != 0 && (exponent < kSmallestPlainExponent || exponent > kLargestPlainExponent)) {
    return scientific;
  }
  const auto fixed_end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
  return std::string(buffer, fixed_end);
}

void append_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "<nil>";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      out += fmt::to_string(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += fmt::to_string(value.get<std::uint64_t>());
      return;
    case Type::number_float:
      out += natural_double(value.get<double>());
      return;
    case Type::string:
      out += value.get_ref<const std::string&>();
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ' ';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      // nlohmann::json keeps members in ascending byte order of the keys.
      out += "map[";
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += name;
        out += ':';
        append_value(out, member);
      }
      out += ']';
      return;
    }
    case Type::binary:
    case Type::discarded:
      out += "<nil>";
      return;
  }
}

}  // namespace

std::string format_value(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace kestrova::common
