#pragma once
// CSV as spreadsheets open it: fields separated by ";" (the separator of
// locales with a decimal comma), rows ended by CRLF, a field holding ";",
// a quote, CR or LF quoted with its quotes doubled. A text field that a
// spreadsheet would take for a formula (=, +, -, @, TAB or CR first) gets a
// leading apostrophe, so a product name from a supplier cannot run as one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::api {

// Starts a UTF-8 file, so spreadsheets do not read it in a legacy code page.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Appends fields and rows to a text it does not own.
class CsvWriter {
 public:
  // `decimal_mark` is written in place of the point of decimal numbers.
  explicit CsvWriter(std::string& out, char decimal_mark = '.')
      : out_(out), decimal_mark_(decimal_mark) {}

  CsvWriter& text(std::string_view value);
  CsvWriter& number(std::int64_t value);
  // The shortest decimal that reads back to the same value, never with an
  // exponent.
  CsvWriter& number(double value);
  // An empty field for an absent value.
  CsvWriter& number(const std::optional<std::int64_t>& value);
  CsvWriter& number(const std::optional<double>& value);
  CsvWriter& end_row();

 private:
  // Quotes as needed; numbers never need the apostrophe.
  void field(std::string_view value);

  std::string& out_;
  char decimal_mark_;
  bool row_started_ = false;
};

}  // namespace kestrova::api
