// The streaming reader against the DOM reading it replaced, over generated
// feeds and damaged copies of them: the same products with the same values,
// and failure in the same cases.

#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sources/aw_narzedzia_xml/feed_reader.h"
#include "sources/testing/feed_document.h"

namespace kestrova::sources {
namespace {

using Rng = std::mt19937;

// Gives an index from 0 to count - 1, so pick(rng, 4) is 0, 1, 2 or 3. The count must be at least
// 1, because count - 1 wraps round to the largest size_t when it is 0.
std::size_t pick(Rng& rng, std::size_t count) {
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng);
}

// The reference points into the vector given, so a vector made on the spot has to last until the
// value has been used.
template <typename T>
const T& one_of(Rng& rng, const std::vector<T>& items) {
  return items[pick(rng, items.size())];
}

bool chance(Rng& rng, double p) { return std::bernoulli_distribution(p)(rng); }

// Texts in ISO-8859-2 as well as in UTF-8, so that every feed can also be
// written in the Polish one-byte encodings.
const std::vector<std::string> kTextPieces = {"Wiertarka",
                                              " udarowa ",
                                              "Łódź",
                                              "zażółć gęślą jaźń",
                                              "ĄĆĘŁŃÓŚŹŻ",
                                              "&amp;",
                                              "&lt;b&gt;",
                                              "&#65;",
                                              "&#x142;",
                                              "&#32;",
                                              "&quot;x&apos;",
                                              "  ",
                                              "\n",
                                              "\t",
                                              "\r\n",
                                              "<![CDATA[ <p>x & y</p> ]]>",
                                              "<![CDATA[]]>",
                                              "<![CDATA[  ]]>",
                                              "<!-- c -->",
                                              "<?pi x?>",
                                              "<b>nested</b>",
                                              "<i/>",
                                              "<b> <c>deeper</c> </b>",
                                              "http://img.example.pl/1.jpg",
                                              "  http://img/2.jpg\n"};
// Plain and odd numbers together. What each should read as is not stated here; the tests ask only
// that both readers take it the same way.
const std::vector<std::string> kNumberPieces = {
    "12,50", "100.00", "7", "-3", "1e3", " 7", "7,00", "23%", "", "NaN", "0", "5", "1 000"};
// A literal tab in an attribute is normalised to a space by XML, while &#9; stays a tab, so the
// two spellings of a, tab, b are different values.
const std::vector<std::string> kUnits = {"",  "g",  " KG ",    "mm",     "Inches", "ft",
                                         "m", "lb", "x&amp;y", "a&#9;b", "a\tb",   "dm"};
const std::vector<std::string> kTextFields = {
    "numer",     "indeks_katalogowy", "nazwa",          "producent", "kategoria_wielopoziomowa",
    "opis_html", "kod_kreskowy",      "cena_jednostka", "inne"};
// The weight and the three dimensions are also the names of the attributes that product() writes
// on the start tag, where they carry a unit.
const std::vector<std::string> kNumberFields = {
    "cena_tylko_netto", "vat", "stan_liczbowy", "waga", "wymiar_w", "wymiar_g", "wymiar_s"};

// Joins 0 to 3 pieces with nothing between them, so an empty result is possible, and so are runs
// of text that a comment, a CDATA section or a child element breaks up.
std::string text(Rng& rng, const std::vector<std::string>& pieces) {
  std::string out;
  const std::size_t count = pick(rng, 4);
  for (std::size_t i = 0; i < count; ++i) out += one_of(rng, pieces);
  return out;
}

// Every draw moves the shared generator on, so adding, removing or reordering one changes all the
// later feeds of the same seed.
std::string product(Rng& rng, int number) {
  std::string out = "<produkt";
  for (const char* unit : {"waga", "wymiar_w", "wymiar_g", "wymiar_s"}) {
    // Each attribute is written at most once, as XML refuses a start tag that repeats one.
    if (chance(rng, 0.4)) out += fmt::format(" {}=\"{}\"", unit, one_of(rng, kUnits));
  }
  out += ">";
  if (chance(rng, 0.5)) out += text(rng, kTextPieces);
  // The three texts a product needs, mostly present.
  const std::string required[] = {fmt::format("<numer>{}</numer>", number % 40),
                                  "<indeks_katalogowy>AW-1</indeks_katalogowy>",
                                  "<nazwa>" + text(rng, kTextPieces) + "x</nazwa>"};
  // Each element is kept with probability 0.9, so about 73 products in 100 (0.9 cubed) get all
  // three here. The others put the handling of incomplete products to the test.
  for (const std::string& element : required) {
    if (chance(rng, 0.9)) out += element;
  }
  // Adds 0 to 7 further elements. A name may repeat, also one of the three above, so the readers
  // must agree on which of several values counts.
  const std::size_t extra = pick(rng, 8);
  for (std::size_t i = 0; i < extra; ++i) {
    if (chance(rng, 0.15)) {
      out += "<zdjecia_list>";
      // The number of pictures is drawn once, when the loop starts. Zero leaves an empty list.
      for (std::size_t p = pick(rng, 4); p > 0; --p) {
        out += "<zdjecie>" + text(rng, kTextPieces) + "</zdjecie>";
        // Loose text between pictures, inside the list but outside any picture element.
        if (chance(rng, 0.3)) out += text(rng, kTextPieces);
      }
      out += "</zdjecia_list>";
    } else if (chance(rng, 0.5)) {
      const std::string& name = one_of(rng, kNumberFields);
      out += "<" + name + ">" + one_of(rng, kNumberPieces) + "</" + name + ">";
    } else {
      const std::string& name = one_of(rng, kTextFields);
      out += "<" + name + ">" + text(rng, kTextPieces) + "</" + name + ">";
    }
    if (chance(rng, 0.2)) out += text(rng, {"\n  ", "<!-- x -->", " "});
  }
  return out + "</produkt>";
}

// Without the declaration the feed relies on UTF-8 being the default of XML. A feed meant for
// encoded() needs the declaration, since that is where the encoding is named.
std::string generated_feed(Rng& rng, int products, bool declared = true) {
  std::string out;
  if (declared) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string root = chance(rng, 0.5) ? "produkty" : "oferta";
  out += "<" + root + ">\n";
  for (int i = 0; i < products; ++i) {
    out += product(rng, i);
    // A product below another element instead of directly below the root, which both readers must
    // treat alike.
    if (chance(rng, 0.2)) out += "<inny><produkt><numer>9</numer></produkt></inny>";
    // The vector is a temporary, but it lives to the end of the statement, so the reference from
    // one_of() is still valid when the text is appended.
    out += one_of(rng, std::vector<std::string>{"\n", "", "<!-- between -->\n", "\r\n  "});
  }
  return out + "</" + root + ">\n";
}

// The feed written in a one-byte encoding, with the declaration naming it.
std::string encoded(std::string_view utf8_feed, const std::string& encoding) {
  std::string body(utf8_feed);
  // The first UTF-8 found is the one in the declaration, as that is the first line of the feed.
  // The 5 below is its length.
  const std::size_t declared = body.find("UTF-8");
  if (declared != std::string::npos) body.replace(declared, 5, encoding);
  iconv_t converter = iconv_open(encoding.c_str(), "UTF-8");
  // The size of the input is enough for the output: a character takes one byte in these encodings
  // and at least one in UTF-8. Łódź shrinks from 7 bytes to 4.
  std::string out(body.size(), '\0');
  char* in = body.data();
  std::size_t in_left = body.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  // iconv moves both pointers and lowers both counts as it goes, so to_left ends as the unused
  // part of the output, which is cut off below.
  const std::size_t done = iconv(converter, &in, &in_left, &to, &to_left);
  iconv_close(converter);
  EXPECT_NE(done, static_cast<std::size_t>(-1)) << "not encodable in " << encoding;
  out.resize(out.size() - to_left);
  return out;
}

// Every value of a product, numbers to the bit, one line each.
std::string described(const engine::StandardProduct& p) {
  std::string pictures;
  for (const auto& url : p.image_urls) pictures += "[" + url + "]";
  // The hexadecimal form shows a double exactly, so equal lines mean equal values with no
  // rounding. A NaN is compared by its text too, where == would call it different from itself.
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{:a}|{:a}|{:a}|{}|{:a}|{:a}|{:a}|{:a}",
                     p.wholesaler_product_id, p.sku, p.name, p.description, p.category,
                     p.manufacturer, p.ean, pictures, p.price, p.vat_rate, p.price_gross, p.stock,
                     p.weight, p.width, p.height, p.depth);
}

// After a failure only the error is set. The count and the products keep their defaults, so two
// failed outcomes compare equal in both.
struct Outcome {
  bool ok = false;
  std::string error{};
  std::size_t count = 0;
  std::vector<std::string> products{};
};

// Reads the whole body at once through the DOM. The count is asked for before the products are
// taken out of the document.
Outcome by_reference(const std::string& body) {
  auto document = testing::FeedDocument::parse(body);
  if (!document) return {.ok = false, .error = document.error().message()};
  Outcome out{.ok = true, .count = (*document)->product_count()};
  for (const auto& p : (*document)->take_products()) out.products.push_back(described(p));
  return out;
}

// Feeds the body in pieces and stops at the first read that fails; finish() runs only if none did.
// An empty body goes straight to finish(). The piece must not be 0, or the loop would not advance.
// With 10 bytes in pieces of 3 the reads get 3, 3, 3 and 1.
Outcome streamed(std::string_view body, std::size_t piece) {
  FeedReader reader;
  Status status;
  for (std::size_t at = 0; status && at < body.size(); at += piece) {
    status = reader.read(body.substr(at, piece));
  }
  if (status) status = reader.finish();
  if (!status) return {.ok = false, .error = status.error().message()};
  Outcome out{.ok = true, .count = reader.product_count()};
  for (const auto& p : reader.take_products()) out.products.push_back(described(p));
  return out;
}

// The smallest sizes cut inside tags, entities and multi-byte characters, while the largest takes
// a small feed in one read.
const std::vector<std::size_t> kPieces = {1, 3, 17, 512, 65536};

// The reader, in pieces of some size, agrees with the reference.
void expect_same(const std::string& body, Rng& rng, const std::string& what) {
  SCOPED_TRACE(what);
  const Outcome reference = by_reference(body);
  const Outcome stream = streamed(body, one_of(rng, kPieces));
  // The error texts are shown but not compared, since the two parsers may word the same failure
  // differently. A failed ASSERT leaves only this function, so loops that should stop there check
  // HasFatalFailure() themselves.
  ASSERT_EQ(stream.ok, reference.ok)
      << "reference: " << reference.error << "\nstream: " << stream.error << "\nfeed:\n"
      << body.substr(0, 3000);
  EXPECT_EQ(stream.count, reference.count);
  EXPECT_EQ(stream.products, reference.products) << body.substr(0, 3000);
}

TEST(FeedReaderReferenceTest, GeneratedFeedsGiveTheSameProducts) {
  // A fixed seed repeats the same feeds on every run with one standard library. Another library
  // may draw differently, as the standard does not fix the algorithms of the distributions.
  Rng rng(1700);
  for (int round = 0; round < 150; ++round) {
    // From 1 to 30 products. The remainder turns into a bool, so rounds 0, 5, 10 and so on have no
    // XML declaration: 30 of the 150.
    const std::string feed = generated_feed(rng, 1 + static_cast<int>(pick(rng, 30)), round % 5);
    expect_same(feed, rng, fmt::format("round {}", round));
    if (HasFatalFailure()) return;
  }
}

TEST(FeedReaderReferenceTest, PolishEncodingsReadAsTheirUtf8Form) {
  Rng rng(2500);
  for (int round = 0; round < 40; ++round) {
    const std::string feed = generated_feed(rng, 10);
    // The UTF-8 reading is the yardstick: the re-encoded feed has to match the reference reading
    // of its own bytes and also these products.
    const Outcome utf8 = streamed(feed, 4096);
    ASSERT_TRUE(utf8.ok) << utf8.error;
    for (const std::string encoding : {"ISO-8859-2", "windows-1250"}) {
      const std::string body = encoded(feed, encoding);
      expect_same(body, rng, fmt::format("round {} in {}", round, encoding));
      EXPECT_EQ(streamed(body, 333).products, utf8.products);
    }
  }
  // Latin-1 letters, in ISO-8859-1.
  const std::string latin1 = encoded(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p><produkt><numer>1</numer>"
      "<indeks_katalogowy>S</indeks_katalogowy><nazwa>Äpfel façade naïve ß ×÷</nazwa>"
      "</produkt></p>",
      "ISO-8859-1");
  expect_same(latin1, rng, "ISO-8859-1");
  // The five empty places after the name are description, category, manufacturer, EAN and
  // pictures. The numbers absent from the feed come out as zero.
  EXPECT_EQ(streamed(latin1, 5).products.at(0),
            "1|S|Äpfel façade naïve ß ×÷||||||0x0p+0|0x0p+0|"
            "0x0p+0|0|0x0p+0|0x0p+0|0x0p+0|0x0p+0");
  // A byte windows-1250 leaves undefined fails both.
  std::string undefined = encoded(generated_feed(rng, 3), "windows-1250");
  // 7 is the length of the tag, which puts the byte at the start of the element's text.
  undefined.insert(undefined.find("<numer>") + 7, "\x98");
  expect_same(undefined, rng, "undefined windows-1250 byte");
}

TEST(FeedReaderReferenceTest, TruncatedFeedsFailAlike) {
  Rng rng(3100);
  const std::string small = generated_feed(rng, 2);
  // Cut 0 is the empty feed. The last cut drops only the newline after the root's end tag, so that
  // one is still a complete document.
  for (std::size_t cut = 0; cut < small.size(); ++cut) {
    expect_same(small.substr(0, cut), rng, fmt::format("cut at {}", cut));
    if (HasFatalFailure()) return;
  }
  for (int round = 0; round < 40; ++round) {
    const std::string feed = generated_feed(rng, 20);
    const std::size_t cut = pick(rng, feed.size());
    expect_same(feed.substr(0, cut), rng, fmt::format("round {}, cut at {}", round, cut));
    if (HasFatalFailure()) return;
  }
}

TEST(FeedReaderReferenceTest, BadBytesFailAlike) {
  Rng rng(4200);
  // The zero byte is built by count, because a string made from the literal would end at it and be
  // empty.
  const std::vector<std::string> bad = {
      "\xFF",     "\x80", "\xC3(", "\xE2\x82", "\xED\xA0\x80",      "\xEF\xBF\xBE",
      "\xC0\xAF", "\x01", "\x1F",  "\x0B",     std::string(1, '\0')};
  for (int round = 0; round < 120; ++round) {
    std::string feed = generated_feed(rng, 5);
    // The place can be anywhere before the last byte: in a tag, in the declaration or in the
    // middle of a multi-byte character.
    feed.insert(pick(rng, feed.size()), one_of(rng, bad));
    expect_same(feed, rng, fmt::format("round {}", round));
    if (HasFatalFailure()) return;
  }
}

TEST(FeedReaderReferenceTest, BadEntitiesFailAlike) {
  Rng rng(5300);
  const std::vector<std::string> bad = {"&nbsp;",   "&",    "&#1;", "&bogus;",
                                        "&#xD800;", "&amp", "&#;",  "&x;"};
  for (int round = 0; round < 120; ++round) {
    std::string feed = generated_feed(rng, 5);
    // After some '>': in element content, or inside a CDATA section where
    // the text is taken as it stands.
    std::size_t at = feed.find('>', pick(rng, feed.size()));
    // Only the newline that ends the feed has no '>' at or after it. The search then falls back to
    // the end of the declaration, which puts the entity before the root.
    if (at == std::string::npos) at = feed.find('>');
    feed.insert(at + 1, one_of(rng, bad));
    expect_same(feed, rng, fmt::format("round {}", round));
    if (HasFatalFailure()) return;
  }
  for (const std::string& value : bad) {
    std::string feed = generated_feed(rng, 3);
    feed.replace(feed.find("<produkt") + 8, 0, " waga=\"" + value + "\"");
    expect_same(feed, rng, "in an attribute: " + value);
  }
  // Declared entities, an entity bomb among them, fail before any is used.
  const std::string body = generated_feed(rng, 3);
  for (const std::string& doctype :
       {std::string("<!DOCTYPE produkty [<!ENTITY a \"b\">]>"),
        std::string("<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;\">]>"),
        std::string("<!DOCTYPE p [<!ENTITY % pe \"x\">]>")}) {
    std::string feed = body;
    // A DOCTYPE has to stand between the declaration and the root. The feed is generated with its
    // declaration, so the first ?> is the end of that, and 2 is its length.
    feed.insert(feed.find("?>") + 2, "\n" + doctype);
    expect_same(feed, rng, doctype);
  }
}

TEST(FeedReaderReferenceTest, DeepNestingReadsAlike) {
  Rng rng(6400);
  for (int round = 0; round < 10; ++round) {
    // From 1 to 100000 levels, the same nesting being put in at each place found below.
    const std::size_t depth = 1 + pick(rng, 100000);
    std::string nested;
    for (std::size_t i = 0; i < depth; ++i) nested += "<b>";
    nested += "deep";
    for (std::size_t i = 0; i < depth; ++i) nested += "</b>";
    std::string feed = generated_feed(rng, 5);
    for (const std::string element : {"<produkt", "<opis_html>", "<nazwa>", "<zdjecia_list>"}) {
      const std::size_t at = feed.find(element);
      // Fields are drawn at random, so some of these elements may be absent and the number of
      // insertions differs from round to round.
      if (at == std::string::npos) continue;
      // The search for '>' steps over any attributes, none of whose generated values contains that
      // character, so the nesting becomes the first content of the element.
      feed.insert(feed.find('>', at) + 1, nested);
    }
    expect_same(feed, rng, fmt::format("round {}, depth {}", round, depth));
  }
}

}  // namespace
}  // namespace kestrova::sources
