#include "sources/units.h"

#include <array>
#include <string>

namespace kestrova::sources {
namespace {

struct UnitFactor {
  std::string_view name;
  double multiplier;
  double divisor;
};

constexpr auto kMassUnits = std::to_array<UnitFactor>({
    {"g", 1, 1000},
    {"gram", 1, 1000},
    {"grams", 1, 1000},
    {"kg", 1, 1},
    {"kilogram", 1, 1},
    {"kilograms", 1, 1},
    {"lb", 0.453592, 1},
    {"pound", 0.453592, 1},
    {"pounds", 0.453592, 1},
    {"oz", 0.0283495, 1},
    {"ounce", 0.0283495, 1},
    {"ounces", 0.0283495, 1},
});

constexpr auto kLengthUnits = std::to_array<UnitFactor>({
    {"mm", 1, 10},
    {"millimeter", 1, 10},
    {"millimeters", 1, 10},
    {"cm", 1, 1},
    {"centimeter", 1, 1},
    {"centimeters", 1, 1},
    {"m", 100, 1},
    {"meter", 100, 1},
    {"meters", 100, 1},
    {"in", 2.54, 1},
    {"inch", 2.54, 1},
    {"inches", 2.54, 1},
    {"ft", 30.48, 1},
    {"foot", 30.48, 1},
    {"feet", 30.48, 1},
});

std::string normalised_unit(std::string_view unit, std::string_view fallback) {
  if (unit.empty()) unit = fallback;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = unit.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  unit = unit.substr(first, unit.find_last_not_of(kSpace) - first + 1);
  std::string lowered(unit);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

template <std::size_t N>
double convert(const std::array<UnitFactor, N>& units, std::string_view unit,
               std::string_view fallback, double value) {
  const std::string name = normalised_unit(unit, fallback);
  for (const auto& factor : units) {
    if (factor.name != name) continue;
    // Divide rather than multiply by a reciprocal, so 1500 g is exactly 1.5 kg.
    return factor.divisor != 1 ? value / factor.divisor : value * factor.multiplier;
  }
  return value;
}

}  // namespace

double convert_to_kg(std::string_view unit, double value) {
  return convert(kMassUnits, unit, "kg", value);
}

double convert_to_cm(std::string_view unit, double value) {
  return convert(kLengthUnits, unit, "cm", value);
}

}  // namespace kestrova::sources
