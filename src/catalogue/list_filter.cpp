/*
 * Collects conditions and their values, then turns them into SQL text, bound parameters or a
 * comparison key. Each adding method appends its placeholders and its values in the same order,
 * which is what lets where() and bind() walk the two lists separately and still agree.
 * for_each_page_row joins both with a limit and an offset.
 */
#include "catalogue/list_filter.h"

#include <fmt/format.h>

namespace kestrova::catalogue {

void ListFilter::equals(std::string_view column, std::int64_t value) {
  conditions_.push_back(fmt::format("{} = ?", column));
  values_.emplace_back(value);
}

void ListFilter::equals(std::string_view column, std::string value) {
  conditions_.push_back(fmt::format("{} = ?", column));
  values_.emplace_back(std::move(value));
}

void ListFilter::greater_than(std::string_view column, std::int64_t value) {
  conditions_.push_back(fmt::format("{} > ?", column));
  values_.emplace_back(value);
}

void ListFilter::contains(std::string_view column, std::string_view value) {
  conditions_.push_back(fmt::format("{} LIKE ?", column));
  values_.emplace_back(fmt::format("%{}%", value));
  has_contains_ = true;
}

void ListFilter::contains_any(std::initializer_list<std::string_view> columns,
                              std::string_view value) {
  // Without columns there would be no opening bracket, and the condition would be a lone ")".
  if (columns.size() == 0) return;
  std::string any;
  for (std::string_view column : columns) {
    // The brackets keep the OR inside this one condition when where() joins it to others by AND,
    // as in "(name LIKE ? OR sku LIKE ?)". The value is stored once per column because each
    // placeholder takes its own.
    any += fmt::format("{}{} LIKE ?", any.empty() ? "(" : " OR ", column);
    values_.emplace_back(fmt::format("%{}%", value));
  }
  conditions_.push_back(any + ")");
  has_contains_ = true;
}

std::string ListFilter::where() const {
  std::string out;
  for (const auto& condition : conditions_) {
    out += out.empty() ? "WHERE " : " AND ";
    out += condition;
  }
  return out;
}

int ListFilter::bind(Statement& statement) const {
  int position = 1;
  for (const auto& value : values_) {
    // The visit picks the bind overload for the type the value holds, integer or text.
    std::visit([&](const auto& v) { statement.bind(position, v); }, value);
    ++position;
  }
  return position;
}

std::string ListFilter::key() const {
  std::string out = where();
  for (const auto& value : values_) {
    // Length-prefixed, so no value can pose as two.
    std::visit(
        [&](const auto& v) {
          // A filter on level "error" gives "WHERE level = ?|5:error".
          const std::string text = fmt::format("{}", v);
          out += fmt::format("|{}:{}", text.size(), text);
        },
        value);
  }
  return out;
}

Status for_each_page_row(Conn& conn, std::string_view select, const ListFilter& filter,
                         std::string_view order, std::int64_t limit, std::int64_t offset,
                         const std::function<void(const Row&)>& row) {
  auto statement =
      conn.prepare(fmt::format("{} {} {} LIMIT ? OFFSET ?", select, filter.where(), order));
  if (!statement) return fail(statement.error());
  // The filter's placeholders come first in the text, so with two values the limit is bound at 3
  // and the offset at 4.
  const int position = filter.bind(*statement);
  statement->bind(position, limit);
  statement->bind(position + 1, offset);
  for (;;) {
    auto has_row = statement->step();
    // A failure here can follow rows already passed to the callback, so a caller must discard what
    // it gathered.
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return {};
    row(statement->row());
  }
}

}  // namespace kestrova::catalogue
