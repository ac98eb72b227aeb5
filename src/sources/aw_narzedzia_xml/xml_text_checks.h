#pragma once
// What the feed's raw text must satisfy before the DOM reading parses it:
// pugixml is lenient where the feed's format is not, and it rewrites the
// text in place, so these checks run on the untouched bytes. Part of the
// reference reading the streaming reader is checked against.

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::sources {

// The first byte sequence that is not UTF-8, or the first character XML
// does not allow (control characters other than tab and line ends, U+FFFE,
// U+FFFF), as a message with its line, or nullopt.
std::optional<std::string> utf8_fault(std::string_view document);

// The first entity declaration in a document type declaration, as a
// message with its line, or nullopt: the feed's reading refuses them.
std::optional<std::string> entity_declaration_fault(std::string_view document);

// The first "&" outside CDATA sections, comments, processing instructions and
// declarations that does not begin one of the five predefined entities or a
// character reference to a character XML allows, as a message with its line,
// or nullopt.
std::optional<std::string> entity_fault(std::string_view document);

// 1-based line of a byte offset.
std::size_t line_of(std::string_view document, std::size_t offset);

}  // namespace kestrova::sources
