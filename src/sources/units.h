#pragma once
// Measures of supplier feeds brought to the units of StandardProduct.

#include <string_view>

namespace kestrova::sources {

// The value in kilograms. The unit is "kg" when empty, then read trimmed and
// in any letter case: g/gram/grams, kg/kilogram/kilograms, lb/pound/pounds,
// oz/ounce/ounces. Any other unit leaves the value unchanged.
double convert_to_kg(std::string_view unit, double value);

// The value in centimetres. The unit is "cm" when empty, then read trimmed
// and in any letter case: mm/millimeter(s), cm/centimeter(s), m/meter(s),
// in/inch/inches, ft/foot/feet. Any other unit (metre spellings included)
// leaves the value unchanged.
double convert_to_cm(std::string_view unit, double value);

}  // namespace kestrova::sources
