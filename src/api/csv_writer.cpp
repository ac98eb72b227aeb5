#include "api/csv_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrova::api {

namespace {

bool looks_like_formula(std::string_view value) {
  return !value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string::npos;
}

}  // namespace

void CsvWriter::field(std::string_view value) {
  if (row_started_) out_ += ';';
  row_started_ = true;
  if (value.find_first_of(";\"\r\n") == std::string_view::npos) {
    out_ += value;
    return;
  }
  out_ += '"';
  for (char c : value) {
    if (c == '"') out_ += '"';
    out_ += c;
  }
  out_ += '"';
}

CsvWriter& CsvWriter::text(std::string_view value) {
  if (looks_like_formula(value)) {
    field(std::string("'").append(value));
  } else {
    field(value);
  }
  return *this;
}

CsvWriter& CsvWriter::number(std::int64_t value) {
  char buffer[24];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  field(std::string_view(buffer, written.ptr));
  return *this;
}

CsvWriter& CsvWriter::number(double value) {
  if (!std::isfinite(value)) {
    field("");
    return *this;
  }
  // Fixed notation: at most 309 digits before the point and 1074 after.
  char buffer[1100];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (written.ec != std::errc()) {
    field("");
    return *this;
  }
  std::string text(buffer, written.ptr);
  if (auto point = text.find('.'); point != std::string::npos) text[point] = decimal_mark_;
  field(text);
  return *this;
}

CsvWriter& CsvWriter::number(const std::optional<std::int64_t>& value) {
  if (value) return number(*value);
  field("");
  return *this;
}

CsvWriter& CsvWriter::number(const std::optional<double>& value) {
  if (value) return number(*value);
  field("");
  return *this;
}

CsvWriter& CsvWriter::end_row() {
  out_ += "\r\n";
  row_started_ = false;
  return *this;
}

}  // namespace kestrova::api
