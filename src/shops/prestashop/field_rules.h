#pragma once
// What the shop accepts in the product fields the adapter fills: character
// limits, the friendly URL, barcodes, category ids and plain meta texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::shops::prestashop {

// At most `max_characters` characters of `text`, cut between two UTF-8
// sequences; a byte that starts no well-formed sequence counts as one
// character, so a cut never falls inside a sequence.
std::string cut_to_characters(std::string_view text, std::size_t max_characters);

// The friendly URL made from a name: lower-case ASCII letters and digits,
// accented Latin letters spelled without their accents, every other run of
// characters one hyphen, none at either end, at most `max_characters`.
// "product" when nothing of the name is left.
std::string link_rewrite_for(std::string_view name, std::size_t max_characters);

// 8 or 13 digits whose last one is the EAN check digit of the others.
bool is_valid_ean(std::string_view ean);

// The category id a text names: a whole number above 0, nothing else.
std::optional<std::int64_t> category_id_of(std::string_view category);

// Text for the meta fields, which refuse markup: tags removed, the
// characters < > = { } dropped, white space runs folded into one space.
std::string plain_meta_text(std::string_view text);

}  // namespace kestrova::shops::prestashop
