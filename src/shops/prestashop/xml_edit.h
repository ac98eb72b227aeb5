#pragma once
// Reading the webservice's XML documents and writing them back: the one
// place where answers are parsed and request bodies are serialised.

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/error.h"

namespace kestrova::shops::prestashop {

// Parses an answer into `document` and returns its root element. Malformed
// XML is an error naming the offset.
Result<pugi::xml_node> parse_document(pugi::xml_document& document, std::string_view text);

// The element's own character data (text and CDATA), nested elements
// skipped, without surrounding white space.
std::string element_text(pugi::xml_node element);

// The first child element of that name, appended when there is none.
pugi::xml_node child_element(pugi::xml_node parent, const char* name);

// Replaces everything inside the element by the text.
void set_element_text(pugi::xml_node element, std::string_view text);

// The <language id="<language>"> child of a translated field, appended when
// missing.
pugi::xml_node language_element(pugi::xml_node field, std::string_view language);

// A request body: the XML declaration, then the document indented by two
// spaces.
std::string request_text(const pugi::xml_document& document);

}  // namespace kestrova::shops::prestashop
