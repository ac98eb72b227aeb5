#pragma once
// The WHERE clause of a filtered list: conditions joined by AND, each with
// its value bound as a parameter, never written into the SQL text; and the
// reading of one page of such a list.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/db.h"
#include "common/error.h"

namespace kestrova::catalogue {

class ListFilter {
 public:
  // `column` is a column name written by the catalogue, never request text.
  void equals(std::string_view column, std::int64_t value);
  void equals(std::string_view column, std::string value);
  void greater_than(std::string_view column, std::int64_t value);
  // The catalogue's LIKE with "%" + value + "%": ASCII letters in either
  // case, % and _ inside the value are wildcards.
  void contains(std::string_view column, std::string_view value);
  // The same LIKE on several columns, any of which may match.
  void contains_any(std::initializer_list<std::string_view> columns, std::string_view value);

  bool empty() const { return conditions_.empty(); }
  bool has_contains() const { return has_contains_; }

  // "" or "WHERE a = ? AND b LIKE ?".
  std::string where() const;
  // Binds the values from position 1; returns the next free position.
  int bind(Statement& statement) const;
  // The conditions and values as one text, to tell filters apart.
  std::string key() const;

 private:
  std::vector<std::string> conditions_;
  std::vector<std::variant<std::int64_t, std::string>> values_;
  bool has_contains_ = false;
};

// Calls `row` for each row of "<select> <filter> <order> LIMIT ? OFFSET ?".
Status for_each_page_row(Conn& conn, std::string_view select, const ListFilter& filter,
                         std::string_view order, std::int64_t limit, std::int64_t offset,
                         const std::function<void(const Row&)>& row);

}  // namespace kestrova::catalogue
