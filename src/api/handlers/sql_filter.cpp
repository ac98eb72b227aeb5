#include "api/handlers/sql_filter.h"

#include <fmt/format.h>

namespace kestrova::api::handlers {

void SqlFilter::equals(std::string_view column, std::int64_t value) {
  conditions_.push_back(fmt::format("{} = ?", column));
  values_.emplace_back(value);
}

void SqlFilter::equals(std::string_view column, std::string value) {
  conditions_.push_back(fmt::format("{} = ?", column));
  values_.emplace_back(std::move(value));
}

void SqlFilter::contains(std::string_view column, std::string_view value) {
  conditions_.push_back(fmt::format("{} LIKE ?", column));
  values_.emplace_back(fmt::format("%{}%", value));
  has_contains_ = true;
}

std::string SqlFilter::where() const {
  std::string out;
  for (const auto& condition : conditions_) {
    out += out.empty() ? "WHERE " : " AND ";
    out += condition;
  }
  return out;
}

int SqlFilter::bind(catalogue::Statement& statement) const {
  int position = 1;
  for (const auto& value : values_) {
    std::visit([&](const auto& v) { statement.bind(position, v); }, value);
    ++position;
  }
  return position;
}

std::string SqlFilter::key() const {
  std::string out = where();
  for (const auto& value : values_) {
    // Length-prefixed, so no value can pose as two.
    std::visit(
        [&](const auto& v) {
          const std::string text = fmt::format("{}", v);
          out += fmt::format("|{}:{}", text.size(), text);
        },
        value);
  }
  return out;
}

}  // namespace kestrova::api::handlers
