#pragma once
// The WHERE clause of a filtered list: conditions joined by AND, each with
// its value bound as a parameter, never written into the SQL text.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/db.h"

namespace kestrova::api::handlers {

class SqlFilter {
 public:
  // `column` is a column name written by the caller, never request text.
  void equals(std::string_view column, std::int64_t value);
  void equals(std::string_view column, std::string value);
  // The catalogue's LIKE with "%" + value + "%": ASCII letters in either
  // case, % and _ inside the value are wildcards.
  void contains(std::string_view column, std::string_view value);

  bool empty() const { return conditions_.empty(); }
  bool has_contains() const { return has_contains_; }

  // "" or "WHERE a = ? AND b LIKE ?".
  std::string where() const;
  // Binds the values from position 1; returns the next free position.
  int bind(catalogue::Statement& statement) const;
  // The conditions and values as one text, to tell filters apart.
  std::string key() const;

 private:
  std::vector<std::string> conditions_;
  std::vector<std::variant<std::int64_t, std::string>> values_;
  bool has_contains_ = false;
};

}  // namespace kestrova::api::handlers
