#include "sources/aw_narzedzia_xml/feed_reader.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <new>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/utf8.h"
#include "sources/aw_narzedzia_xml/feed_encoding.h"
#include "sources/aw_narzedzia_xml/feed_numbers.h"
#include "sources/aw_narzedzia_xml/feed_product_pack.h"
#include "sources/units.h"

namespace kestrova::sources {
namespace {

constexpr std::string_view kProduct = "produkt";
constexpr std::string_view kPictureList = "zdjecia_list";
constexpr std::string_view kPicture = "zdjecie";
// Bytes kept from the start of the body to tell an HTML page; by then the
// encoding is decided whatever the start holds.
constexpr std::size_t kHeadBytes = 2048;
// Bytes handed to expat at once; its length argument is an int.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;
// Shown of an undefined entity's name in a message.
constexpr std::size_t kShownNameLimit = 32;

// Depths of the elements the reader looks at: the root is 1.
constexpr std::size_t kProductDepth = 2;
constexpr std::size_t kFieldDepth = 3;
constexpr std::size_t kPictureDepth = 4;

enum class Field {
  kNone,
  kNumer,
  kSku,
  kName,
  kPrice,
  kVat,
  kStock,
  kManufacturer,
  kCategory,
  kDescription,
  kEan,
  kPictures,
  kWeight,
  kWidth,
  kHeight,
  kDepth,
};

Field field_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Field>, 15> kFields = {{
      {"numer", Field::kNumer},
      {"indeks_katalogowy", Field::kSku},
      {"nazwa", Field::kName},
      {"cena_tylko_netto", Field::kPrice},
      {"vat", Field::kVat},
      {"stan_liczbowy", Field::kStock},
      {"producent", Field::kManufacturer},
      {"kategoria_wielopoziomowa", Field::kCategory},
      {"opis_html", Field::kDescription},
      {"kod_kreskowy", Field::kEan},
      {kPictureList, Field::kPictures},
      {"waga", Field::kWeight},
      {"wymiar_w", Field::kWidth},
      {"wymiar_g", Field::kHeight},
      {"wymiar_s", Field::kDepth},
  }};
  for (const auto& [known, field] : kFields) {
    if (name == known) return field;
  }
  return Field::kNone;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_space(std::string_view text) { return std::ranges::all_of(text, is_xml_space); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

// "&name;" as written at the start of `raw`, for messages: the '&' and the
// name after it as far as it goes.
std::string reference_shown(std::string_view raw) {
  std::size_t shown = 1;
  while (shown < raw.size() && shown < kShownNameLimit && is_name_char(raw[shown])) ++shown;
  const bool terminated = shown < raw.size() && raw[shown] == ';';
  return fmt::format("{}{}", raw.substr(0, shown), terminated ? ";" : " (no semicolon)");
}

// The first reference in a start tag's raw bytes to an entity XML does not
// predefine, or nullopt.
std::optional<std::string> undefined_reference(std::string_view tag) {
  for (std::size_t at = tag.find('&'); at != std::string_view::npos; at = tag.find('&', at + 1)) {
    const std::string_view rest = tag.substr(at + 1);
    if (rest.starts_with('#')) continue;  // expat checks character references
    bool predefined = false;
    for (std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
      predefined = predefined || rest.starts_with(name);
    }
    if (!predefined) return reference_shown(tag.substr(at));
  }
  return std::nullopt;
}

}  // namespace

// expat and the product being read. Handlers run inside XML_Parse; each
// ignores events once a fault is recorded, since expat may still deliver a
// few after it is asked to stop.
class FeedReader::Parser {
 public:
  explicit Parser(OnProduct on_product) : on_product_(std::move(on_product)) {}
  ~Parser() {
    if (xml_ != nullptr) XML_ParserFree(xml_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Status read(std::string_view bytes, bool final);
  std::size_t product_count() const { return product_count_; }
  std::vector<engine::StandardProduct> take_products() { return pack_.unpack(); }
  bool is_html_page() const { return html_ || starts_like_html(); }

 private:
  // The own text of one element, as a DOM reading keeps it: runs of text
  // between markup are kept, except a run of only whitespace that is not
  // the element's only content.
  struct OwnText {
    std::size_t depth = 0;  // 0: no element's text is being read
    std::string text;
    std::string run;              // text since the last markup
    bool run_is_space = true;     // the run is literal whitespace only
    bool has_child_node = false;  // an element, CDATA or a second run came first
    bool has_value = false;       // a first run was kept
    bool in_cdata = false;
  };

  Status start(bool final);
  // Records the fault with the current line and stops expat; read() then
  // returns it.
  void fail_at_position(std::string_view message);
  // The fault expat found; `final` when it came at the end of the body.
  Status parse_error(bool final);
  bool starts_like_html() const;
  void fail_with(std::string message);
  bool failed() const { return fault_.has_value(); }

  // The raw bytes of the current event, or an empty view.
  std::string_view event_bytes() const;

  void begin_own_text(std::size_t depth);
  // Ends the run of text at a piece of markup: a child element or CDATA
  // section (`node`), a comment or processing instruction, or the element's
  // end tag (`closes`).
  void end_run(bool closes, bool node);
  void on_start(std::string_view name, const XML_Char** attributes);
  void on_end();
  void on_text(std::string_view text);
  void on_markup_without_node();
  void on_cdata(bool starts);
  void finish_field(std::string_view text);
  // Empties the product being read, keeping the memory of its texts.
  void clear_product();
  void finish_product();

  static void XMLCALL start_element(void* self, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL end_element(void* self, const XML_Char* name);
  static void XMLCALL character_data(void* self, const XML_Char* text, int length);
  static void XMLCALL comment(void* self, const XML_Char* text);
  static void XMLCALL processing_instruction(void* self, const XML_Char* target,
                                             const XML_Char* data);
  static void XMLCALL start_cdata(void* self);
  static void XMLCALL end_cdata(void* self);
  static void XMLCALL start_doctype(void* self, const XML_Char* name, const XML_Char* system_id,
                                    const XML_Char* public_id, int has_internal_subset);
  static void XMLCALL entity_declaration(void* self, const XML_Char* name, int is_parameter,
                                         const XML_Char* value, int value_length,
                                         const XML_Char* base, const XML_Char* system_id,
                                         const XML_Char* public_id, const XML_Char* notation);
  static void XMLCALL skipped_entity(void* self, const XML_Char* name, int is_parameter);
  static int XMLCALL unknown_encoding(void* self, const XML_Char* name, XML_Encoding* info);

  // Runs a handler's work; no exception may cross expat.
  template <typename Work>
  static void handle(void* self, Work&& work);

  XML_Parser xml_ = nullptr;
  FeedEncoding encoding_ = FeedEncoding::kUtf8;
  std::string head_;     // the first bytes, kept to tell an HTML page
  std::string waiting_;  // bytes read before the encoding is known
  std::size_t bytes_read_ = 0;
  std::optional<Error> fault_;
  bool html_ = false;
  // A DOCTYPE naming an external DTD makes expat pass over undefined
  // entities in attribute values, so start tags are checked for them.
  bool external_dtd_ = false;

  std::size_t depth_ = 0;
  bool in_product_ = false;
  Field field_ = Field::kNone;
  OwnText own_;
  engine::StandardProduct product_;
  std::array<std::string, 4> units_;  // waga, wymiar_w, wymiar_g, wymiar_s
  double weight_ = 0, width_ = 0, height_ = 0, depth_value_ = 0;
  std::size_t product_count_ = 0;
  FeedProductPack pack_;
  OnProduct on_product_;
};

template <typename Work>
void FeedReader::Parser::handle(void* self, Work&& work) {
  auto& parser = *static_cast<Parser*>(self);
  if (parser.failed()) return;
  try {
    work(parser);
  } catch (const std::bad_alloc&) {
    parser.fail_with("not enough memory to read the feed");
  } catch (const std::exception& e) {
    parser.fail_with(e.what());
  }
}

void FeedReader::Parser::fail_with(std::string message) {
  if (failed()) return;
  fault_.emplace(std::move(message));
  if (xml_ != nullptr) XML_StopParser(xml_, XML_FALSE);
}

std::string_view FeedReader::Parser::event_bytes() const {
  int offset = 0;
  int size = 0;
  const char* buffer = XML_GetInputContext(xml_, &offset, &size);
  const int count = XML_GetCurrentByteCount(xml_);
  if (buffer == nullptr || count <= 0 || offset < 0 || offset + count > size) return {};
  return std::string_view(buffer + offset, static_cast<std::size_t>(count));
}

bool FeedReader::Parser::starts_like_html() const {
  std::string_view start = head_;
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  while (!start.empty() && is_xml_space(start.front())) start.remove_prefix(1);
  return starts_with_ignoring_case(start, "<!doctype html") ||
         starts_with_ignoring_case(start, "<html");
}

// ---- handlers ----

void XMLCALL FeedReader::Parser::start_element(void* self, const XML_Char* name,
                                               const XML_Char** atts) {
  handle(self, [&](Parser& p) { p.on_start(name, atts); });
}

void XMLCALL FeedReader::Parser::end_element(void* self, const XML_Char*) {
  handle(self, [&](Parser& p) { p.on_end(); });
}

void XMLCALL FeedReader::Parser::character_data(void* self, const XML_Char* text, int length) {
  handle(self,
         [&](Parser& p) { p.on_text(std::string_view(text, static_cast<std::size_t>(length))); });
}

void XMLCALL FeedReader::Parser::comment(void* self, const XML_Char*) {
  handle(self, [&](Parser& p) { p.on_markup_without_node(); });
}

void XMLCALL FeedReader::Parser::processing_instruction(void* self, const XML_Char*,
                                                        const XML_Char*) {
  handle(self, [&](Parser& p) { p.on_markup_without_node(); });
}

void XMLCALL FeedReader::Parser::start_cdata(void* self) {
  handle(self, [&](Parser& p) { p.on_cdata(true); });
}

void XMLCALL FeedReader::Parser::end_cdata(void* self) {
  handle(self, [&](Parser& p) { p.on_cdata(false); });
}

void XMLCALL FeedReader::Parser::start_doctype(void* self, const XML_Char*,
                                               const XML_Char* system_id, const XML_Char*, int) {
  handle(self, [&](Parser& p) { p.external_dtd_ = system_id != nullptr; });
}

void XMLCALL FeedReader::Parser::entity_declaration(void* self, const XML_Char* name,
                                                    int is_parameter, const XML_Char*, int,
                                                    const XML_Char*, const XML_Char*,
                                                    const XML_Char*, const XML_Char*) {
  // Refused outright: nothing is expanded, so no entity bomb can go off and
  // no declared entity can reach outside the body.
  handle(self, [&](Parser& p) {
    p.fail_at_position(fmt::format("entity declarations are not accepted (<!ENTITY {}{}>)",
                                   is_parameter != 0 ? "% " : "", name));
  });
}

void XMLCALL FeedReader::Parser::skipped_entity(void* self, const XML_Char* name,
                                                int is_parameter) {
  // expat passes over a reference it cannot resolve once the document names
  // an external DTD or refers to a parameter entity; either way it is not
  // a reference this feed can use.
  handle(self, [&](Parser& p) {
    if (is_parameter != 0) {
      p.fail_at_position(fmt::format("parameter entity references are not accepted (%{};)", name));
    } else {
      p.fail_at_position(fmt::format("invalid character entity &{};", name));
    }
  });
}

int XMLCALL FeedReader::Parser::unknown_encoding(void* self, const XML_Char*, XML_Encoding* info) {
  // Only the one-byte encodings chosen from the declaration reach here.
  const auto& map = byte_code_points(static_cast<Parser*>(self)->encoding_);
  std::copy(map.begin(), map.end(), info->map);
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// ---- reading ----

void FeedReader::Parser::begin_own_text(std::size_t depth) {
  // Text is only wanted inside the elements read: elsewhere (the
  // indentation between elements, mostly) expat need not report it.
  XML_SetCharacterDataHandler(xml_, &character_data);
  own_.depth = depth;
  own_.text.clear();
  own_.run.clear();
  own_.run_is_space = true;
  own_.has_child_node = false;
  own_.has_value = false;
  own_.in_cdata = false;
}

void FeedReader::Parser::end_run(bool closes, bool node) {
  if (!own_.run.empty()) {
    const bool kept = !own_.run_is_space || (closes && !own_.has_child_node);
    if (kept) {
      own_.text += own_.run;
      // The first kept run is the element's value; any later one a node.
      if (!own_.has_value && !own_.has_child_node) {
        own_.has_value = true;
      } else {
        own_.has_child_node = true;
      }
    }
    own_.run.clear();
  }
  own_.run_is_space = true;
  if (node) own_.has_child_node = true;
}

void FeedReader::Parser::on_markup_without_node() {
  if (own_.depth != 0 && depth_ == own_.depth) end_run(false, false);
}

void FeedReader::Parser::on_cdata(bool starts) {
  if (own_.depth == 0 || depth_ != own_.depth) return;
  if (starts) end_run(false, true);
  own_.in_cdata = starts;
}

void FeedReader::Parser::on_text(std::string_view text) {
  if (own_.depth == 0 || depth_ != own_.depth) return;
  if (own_.in_cdata) {
    own_.text += text;
    return;
  }
  // A character reference to a space is text, not whitespace: look at the
  // bytes as written.
  if (own_.run_is_space && !(all_space(text) && all_space(event_bytes()))) {
    own_.run_is_space = false;
  }
  own_.run += text;
}

void FeedReader::Parser::on_start(std::string_view name, const XML_Char** attributes) {
  if (external_dtd_) {
    if (auto reference = undefined_reference(event_bytes())) {
      fail_at_position(fmt::format("invalid character entity {}", *reference));
      return;
    }
  }
  if (own_.depth != 0 && depth_ == own_.depth) end_run(false, true);
  ++depth_;
  if (depth_ == 1) {
    if (equals_ignoring_case(name, "html")) {
      html_ = true;
      fail_with("the document is an HTML page");
    }
    return;
  }
  if (depth_ == kProductDepth) {
    if (name != kProduct) return;
    in_product_ = true;
    clear_product();
    // Attributes a DTD supplies by default are not the feed's own; expat
    // refuses a repeated one.
    const int specified = XML_GetSpecifiedAttributeCount(xml_);
    for (int i = 0; i + 1 < specified; i += 2) {
      const std::string_view attribute = attributes[i];
      const char* value = attributes[i + 1];
      if (attribute == "waga") {
        units_[0] = value;
      } else if (attribute == "wymiar_w") {
        units_[1] = value;
      } else if (attribute == "wymiar_g") {
        units_[2] = value;
      } else if (attribute == "wymiar_s") {
        units_[3] = value;
      }
    }
    return;
  }
  if (!in_product_) return;
  if (depth_ == kFieldDepth) {
    field_ = field_named(name);
    if (field_ != Field::kNone && field_ != Field::kPictures) begin_own_text(kFieldDepth);
  } else if (depth_ == kPictureDepth && field_ == Field::kPictures && name == kPicture) {
    begin_own_text(kPictureDepth);
  }
}

void FeedReader::Parser::on_end() {
  if (own_.depth != 0 && depth_ == own_.depth) {
    end_run(true, false);
    own_.depth = 0;
    XML_SetCharacterDataHandler(xml_, nullptr);
    if (depth_ == kPictureDepth) {
      if (!own_.text.empty()) product_.image_urls.push_back(trimmed(own_.text));
    } else {
      finish_field(own_.text);
    }
  }
  if (in_product_ && depth_ == kFieldDepth) field_ = Field::kNone;
  if (in_product_ && depth_ == kProductDepth) finish_product();
  --depth_;
}

void FeedReader::Parser::clear_product() {
  engine::StandardProduct& p = product_;
  for (std::string* text : {&p.wholesaler_product_id, &p.sku, &p.name, &p.manufacturer, &p.category,
                            &p.description, &p.ean}) {
    text->clear();
  }
  p.image_urls.clear();
  p.price = p.vat_rate = p.price_gross = 0;
  p.stock = 0;
  for (std::string& unit : units_) unit.clear();
  weight_ = width_ = height_ = depth_value_ = 0;
}

void FeedReader::Parser::finish_field(std::string_view text) {
  // A repeated element overrides the earlier one, as for a single value.
  switch (field_) {
    case Field::kNumer:
      product_.wholesaler_product_id.assign(text);
      break;
    case Field::kSku:
      product_.sku.assign(text);
      break;
    case Field::kName:
      product_.name.assign(text);
      break;
    case Field::kPrice:
      product_.price = parse_feed_decimal(text);
      break;
    case Field::kVat:
      product_.vat_rate = parse_feed_decimal(text);
      break;
    case Field::kStock:
      product_.stock = parse_feed_integer(text);
      break;
    case Field::kManufacturer:
      product_.manufacturer.assign(text);
      break;
    case Field::kCategory:
      product_.category.assign(text);
      break;
    case Field::kDescription:
      product_.description.assign(text);
      break;
    case Field::kEan:
      product_.ean.assign(text);
      break;
    case Field::kWeight:
      weight_ = parse_feed_decimal(text);
      break;
    case Field::kWidth:
      width_ = parse_feed_decimal(text);
      break;
    case Field::kHeight:
      height_ = parse_feed_decimal(text);
      break;
    case Field::kDepth:
      depth_value_ = parse_feed_decimal(text);
      break;
    case Field::kPictures:
    case Field::kNone:
      break;
  }
}

void FeedReader::Parser::finish_product() {
  in_product_ = false;
  ++product_count_;
  engine::StandardProduct& p = product_;
  // The unit of each measure is the produkt attribute named like it.
  p.weight = convert_to_kg(units_[0], weight_);
  p.width = convert_to_cm(units_[1], width_);
  p.height = convert_to_cm(units_[2], height_);
  p.depth = convert_to_cm(units_[3], depth_value_);
  if (p.price > 0 && p.vat_rate > 0) p.price_gross = (p.vat_rate / 100 + 1) * p.price;
  if (p.wholesaler_product_id.empty() || p.sku.empty() || p.name.empty()) return;
  pack_.add(p);
  if (on_product_) on_product_(p);
}

// ---- errors ----

void FeedReader::Parser::fail_at_position(std::string_view message) {
  const XML_Size line = xml_ != nullptr ? XML_GetCurrentLineNumber(xml_) : 1;
  fail_with(fmt::format("XML syntax error on line {}: {}", line, message));
}

// expat's own words, except where the bytes at fault say it better.
Status FeedReader::Parser::parse_error(bool final) {
  if (failed()) return fail(*fault_);
  const XML_Error code = XML_GetErrorCode(xml_);
  std::string detail = XML_ErrorString(code);
  std::string_view at;
  int offset = 0;
  int size = 0;
  if (const char* buffer = XML_GetInputContext(xml_, &offset, &size);
      buffer != nullptr && offset >= 0 && offset <= size) {
    // A reference that goes wrong is reported just past its '&'.
    if (offset > 0 && buffer[offset - 1] == '&' && code == XML_ERROR_INVALID_TOKEN) --offset;
    at = std::string_view(buffer + offset, static_cast<std::size_t>(size - offset));
  }
  if (code == XML_ERROR_UNDEFINED_ENTITY || code == XML_ERROR_BAD_CHAR_REF ||
      (code == XML_ERROR_INVALID_TOKEN && at.starts_with('&'))) {
    if (at.starts_with('&')) detail = "invalid character entity " + reference_shown(at);
  } else if (code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_PARTIAL_CHAR) {
    if (encoding_ == FeedEncoding::kUtf8) {
      // The first byte from the fault on that does not start a UTF-8
      // sequence, if the fault is one.
      for (std::size_t i = 0; i < at.size() && i < 4; ++i) {
        if (common::utf8_sequence_length(at, i) == 0 && static_cast<unsigned char>(at[i]) >= 0x80) {
          detail = "invalid UTF-8";
          break;
        }
      }
      if (code == XML_ERROR_PARTIAL_CHAR) detail = "invalid UTF-8";
    } else if (encoding_ != FeedEncoding::kIso8859_1) {
      const auto& map = byte_code_points(encoding_);
      for (std::size_t i = 0; i < at.size() && i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(at[i]);
        if (map[byte] == kUndefinedByte) {
          detail =
              fmt::format("byte 0x{:02X} is not a character in {}", byte, encoding_name(encoding_));
          break;
        }
      }
    }
  }
  const bool cut_short = code == XML_ERROR_UNCLOSED_TOKEN ||
                         code == XML_ERROR_UNCLOSED_CDATA_SECTION ||
                         (code == XML_ERROR_NO_ELEMENTS && bytes_read_ > 0);
  if (final && cut_short) detail = fmt::format("the document stops before its end ({})", detail);
  fault_.emplace(
      fmt::format("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(xml_), detail));
  return fail(*fault_);
}

Status FeedReader::Parser::start(bool final) {
  auto encoding = declared_encoding(waiting_, final);
  if (!encoding) {
    fault_.emplace(encoding.error().message());
    return fail(*fault_);
  }
  if (!*encoding) return {};  // more bytes are needed to tell
  encoding_ = **encoding;
  // The encoding named here overrides the declaration, which was read above;
  // without it expat would also take UTF-16 and US-ASCII.
  xml_ = XML_ParserCreate(std::string(encoding_name(encoding_)).c_str());
  if (xml_ == nullptr) {
    fault_.emplace("not enough memory to read the feed");
    return fail(*fault_);
  }
  XML_SetUserData(xml_, this);
  XML_SetElementHandler(xml_, &start_element, &end_element);
  XML_SetCommentHandler(xml_, &comment);
  XML_SetProcessingInstructionHandler(xml_, &processing_instruction);
  XML_SetCdataSectionHandler(xml_, &start_cdata, &end_cdata);
  XML_SetStartDoctypeDeclHandler(xml_, &start_doctype);
  XML_SetEntityDeclHandler(xml_, &entity_declaration);
  XML_SetSkippedEntityHandler(xml_, &skipped_entity);
  XML_SetUnknownEncodingHandler(xml_, &unknown_encoding, this);
  // No external DTD or parameter entity is ever read.
  XML_SetParamEntityParsing(xml_, XML_PARAM_ENTITY_PARSING_NEVER);
  return {};
}

Status FeedReader::Parser::read(std::string_view bytes, bool final) {
  if (failed()) return fail(*fault_);
  bytes_read_ += bytes.size();
  if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
  std::string waited;
  if (xml_ == nullptr) {
    // The parser starts once the declaration has shown the encoding; until
    // then the bytes wait.
    waiting_.append(bytes);
    if (auto started = start(final || waiting_.size() >= kHeadBytes); !started) return started;
    if (xml_ == nullptr) return {};
    waited = std::exchange(waiting_, std::string());
    bytes = waited;
  }
  do {
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    bytes.remove_prefix(piece.size());
    const XML_Bool last = final && bytes.empty() ? XML_TRUE : XML_FALSE;
    if (XML_Parse(xml_, piece.data(), static_cast<int>(piece.size()), last) != XML_STATUS_OK) {
      return parse_error(last == XML_TRUE);
    }
  } while (!bytes.empty());
  return {};
}

// ---- FeedReader ----

FeedReader::FeedReader(OnProduct on_product)
    : parser_(std::make_unique<Parser>(std::move(on_product))) {}
FeedReader::~FeedReader() = default;

Status FeedReader::read(std::string_view bytes) { return parser_->read(bytes, false); }

Status FeedReader::finish() { return parser_->read({}, true); }

std::size_t FeedReader::product_count() const { return parser_->product_count(); }

std::vector<engine::StandardProduct> FeedReader::take_products() {
  return parser_->take_products();
}

bool FeedReader::is_html_page() const { return parser_->is_html_page(); }

}  // namespace kestrova::sources
