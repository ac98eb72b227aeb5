#pragma once
// What the feed's raw text must satisfy before it is parsed: the parser is
// lenient where the feed's format is not, and it rewrites the text in place,
// so these checks run on the untouched bytes.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::sources {

// The fault of an XML declaration that names an encoding other than UTF-8
// (in any letter case), or nullopt.
std::optional<std::string> foreign_encoding_fault(std::string_view document);

// The first byte sequence that is not UTF-8, as a message with its line, or
// nullopt.
std::optional<std::string> utf8_fault(std::string_view document);

// The first "&" outside CDATA sections, comments, processing instructions and
// declarations that does not begin one of the five predefined entities or a
// character reference to a character XML allows, as a message with its line,
// or nullopt.
std::optional<std::string> entity_fault(std::string_view document);

// 1-based line of a byte offset.
std::size_t line_of(std::string_view document, std::size_t offset);

}  // namespace kestrova::sources
