/*
 * Implements the lookups and edits on header fields, query parameters and route segments. All are
 * linear scans except the route segments, which sit in a map. Header names go through same_name(),
 * while the other names must match exactly.
 */
#include "api/http_types.h"

#include <algorithm>

namespace kestrova::api {

namespace {

// Folds only A to Z, independent of the locale. Names of different length are never equal.
bool same_name(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace

// The view points into the stored field, so changing the headers can invalidate it.
std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [field_name, value] : fields_) {
    if (same_name(field_name, name)) return value;
  }
  return std::nullopt;
}

std::string_view Headers::get(std::string_view name) const { return find(name).value_or(""); }

// Setting "a" to 9 in A:1, B:2, a:3 leaves A:9, B:2; the first field keeps its spelling.
void Headers::set(std::string_view name, std::string_view value) {
  auto first =
      std::ranges::find_if(fields_, [&](const Field& f) { return same_name(f.first, name); });
  if (first == fields_.end()) {
    add(name, value);
    return;
  }
  first->second = value;
  auto rest = std::remove_if(first + 1, fields_.end(),
                             [&](const Field& f) { return same_name(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return same_name(f.first, name); });
}

std::string_view Request::query_value(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

std::string_view Request::path_param(std::string_view name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace kestrova::api
