#include "config/dotenv.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace kestrova::config {

namespace {

constexpr std::string_view kSpaces = " \t\r";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpaces) - first + 1);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

bool valid_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

// What may follow a closing quote: nothing, or a comment.
bool only_comment(std::string_view tail) {
  tail = trim(tail);
  return tail.empty() || tail.front() == '#';
}

struct Quoted {
  std::string value;
  std::string_view tail;  // after the closing quote
};

Result<Quoted> single_quoted(std::string_view text) {
  const auto close = text.find('\'', 1);
  if (close == std::string_view::npos) return fail("unterminated single quote");
  return Quoted{std::string(text.substr(1, close - 1)), text.substr(close + 1)};
}

Result<Quoted> double_quoted(std::string_view text) {
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return Quoted{std::move(value), text.substr(i + 1)};
    if (c != '\\' || i + 1 == text.size()) {
      value += c;
      continue;
    }
    const char escaped = text[++i];
    switch (escaped) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      default:
        value += '\\';
        value += escaped;
    }
  }
  return fail("unterminated double quote");
}

// A bare value ends at a '#' that follows a space: "a#b" keeps its '#'.
std::string bare(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && is_space(text[i - 1])) {
      text = text.substr(0, i);
      break;
    }
  }
  return std::string(trim(text));
}

Result<std::pair<std::string, std::string>> parse_line(std::string_view line) {
  constexpr std::string_view kExport = "export";
  if (line.starts_with(kExport) && line.size() > kExport.size() && is_space(line[kExport.size()])) {
    line = trim(line.substr(kExport.size()));
  }
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return fail("missing '='");
  const std::string_view key = trim(line.substr(0, eq));
  if (!valid_key(key)) return fail(fmt::format("invalid key \"{}\"", key));

  const std::string_view after_eq = line.substr(eq + 1);
  const std::string_view value_text = trim(after_eq);
  if (value_text.starts_with('\'') || value_text.starts_with('"')) {
    auto quoted =
        value_text.front() == '\'' ? single_quoted(value_text) : double_quoted(value_text);
    if (!quoted) return fail(quoted.error());
    if (!only_comment(quoted->tail)) return fail("text after closing quote");
    return std::pair{std::string(key), std::move(quoted->value)};
  }
  return std::pair{std::string(key), bare(after_eq)};
}

}  // namespace

Result<DotenvValues> parse_dotenv(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  DotenvValues values;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;

    auto entry = parse_line(line);
    if (!entry) return fail_wrap(fmt::format("line {}", line_number), entry.error());
    values.insert_or_assign(std::move(entry->first), std::move(entry->second));
  }
  return values;
}

Result<DotenvValues> read_dotenv_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}", path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("cannot read {}", path.string()));
  auto values = parse_dotenv(text.str());
  if (!values) return fail_wrap(path.string(), values.error());
  return values;
}

}  // namespace kestrova::config
