/*
 * Pins down what the streaming reader gives for hand-written feeds: exact values, exact error
 * texts with their line numbers, and its state after a failure. Two helpers build a feed and its
 * products, and a third drives the reader the way it has to be used: read() for each piece until
 * one fails, then finish(), then take_products(). Cases that need the reader itself afterwards, to
 * read again or to ask about an HTML page, run that sequence by hand. Many bodies are read in
 * small pieces as well, since a result must not depend on where the input is split.
 */
#include "sources/aw_narzedzia_xml/feed_reader.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::sources {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Reads a body in pieces of `piece` bytes (0: whole).
Result<std::vector<engine::StandardProduct>> read_feed(std::string_view body,
                                                       std::size_t piece = 0) {
  FeedReader reader;
  // The step is never 0, so the loop advances. An empty body does not enter the loop at all, and
  // finish() alone has to report it.
  const std::size_t step = piece == 0 ? std::max<std::size_t>(body.size(), 1) : piece;
  for (std::size_t at = 0; at < body.size(); at += step) {
    if (auto read = reader.read(body.substr(at, step)); !read) return fail(read.error());
  }
  if (auto finished = reader.finish(); !finished) return fail(finished.error());
  // Products are handed out only after finish() has accepted the whole document, so a feed that
  // breaks off late yields an error and no partial list.
  return reader.take_products();
}

std::string feed(const std::string& products, const std::string& declaration = "") {
  const std::string xml_declaration =
      declaration.empty() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : declaration;
  return xml_declaration + "\n<produkty>\n" + products + "</produkty>\n";
}

// For "1" the id is 1, the sku S-1 and the name N 1. The extra elements come last, so they may
// also repeat one of these three. The final newline puts each product on a line of its own.
std::string product(const std::string& numer, const std::string& extra = "") {
  return fmt::format(
      "<produkt><numer>{0}</numer><indeks_katalogowy>S-{0}</indeks_katalogowy>"
      "<nazwa>N {0}</nazwa>{1}</produkt>\n",
      numer, extra);
}

TEST(FeedReaderTest, PiecesOfAnySizeReadTheSame) {
  const std::string body =
      feed(product("1",
                   "<opis_html>\n  <![CDATA[<p>Opis &amp; więcej</p>]]>\n</opis_html>"
                   "<zdjecia_list>\n<zdjecie> http://img/1.jpg </zdjecie>\n</zdjecia_list>"
                   "<cena_tylko_netto>12,50</cena_tylko_netto><vat>23</vat>") +
           "<!-- a comment -->\n" + product("2", "<producent>Łódź &#x142;&#65;</producent>"));
  const auto whole = read_feed(body);
  ASSERT_TRUE(whole) << whole.error().message();
  ASSERT_EQ(whole->size(), 2u);
  // Inside CDATA an entity is plain text, so &amp; stays as written. The line breaks and the
  // indentation around the section are not part of the value.
  EXPECT_EQ(whole->at(0).description, "<p>Opis &amp; więcej</p>");
  EXPECT_THAT(whole->at(0).image_urls, ElementsAre("http://img/1.jpg"));
  // The price is written with a decimal comma: 12,50 with 23 percent VAT gives 12.5 * 1.23 =
  // 15.375.
  EXPECT_DOUBLE_EQ(whole->at(0).price_gross, 12.5 * 1.23);
  // Outside CDATA the references are resolved: &#x142; is ł and &#65; is A.
  EXPECT_EQ(whole->at(1).manufacturer, "Łódź łA");
  // A piece of 1 byte cuts every tag, reference and multi-byte letter, while 4096 is more than
  // this body holds and gives a single read.
  for (std::size_t piece : {1, 2, 3, 7, 64, 4096}) {
    SCOPED_TRACE(piece);
    const auto in_pieces = read_feed(body, piece);
    ASSERT_TRUE(in_pieces) << in_pieces.error().message();
    ASSERT_EQ(in_pieces->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(in_pieces->at(i).wholesaler_product_id, whole->at(i).wholesaler_product_id);
      EXPECT_EQ(in_pieces->at(i).description, whole->at(i).description);
      EXPECT_EQ(in_pieces->at(i).manufacturer, whole->at(i).manufacturer);
      EXPECT_EQ(in_pieces->at(i).image_urls, whole->at(i).image_urls);
    }
  }
}

TEST(FeedReaderTest, WhitespaceOnlyTextCountsOnlyAsAnElementsWholeContent) {
  struct Case {
    std::string element;
    std::string expected;
  };
  // Whitespace that is all an element holds is kept, but next to other content a run of nothing
  // but whitespace is dropped, so the spaces around the child b leave an empty value. A comment
  // does not split a run: a, a comment and two spaces give "a  ". A child element does, and its
  // own text is left out: " a " and " b " join to " a  b ". A space written as a reference counts
  // as text even beside a child. A CR LF pair becomes one newline, as XML requires.
  const std::vector<Case> cases = {
      {"<kod_kreskowy>  </kod_kreskowy>", "  "},
      {"<kod_kreskowy>\n  <![CDATA[590]]>\n</kod_kreskowy>", "590"},
      {"<kod_kreskowy><![CDATA[ ]]></kod_kreskowy>", " "},
      {"<kod_kreskowy><!-- c -->  </kod_kreskowy>", "  "},
      {"<kod_kreskowy>  <b>x</b>  </kod_kreskowy>", ""},
      {"<kod_kreskowy>a<!-- c -->  </kod_kreskowy>", "a  "},
      {"<kod_kreskowy> a <b/> b </kod_kreskowy>", " a  b "},
      {"<kod_kreskowy>&#32;<b/></kod_kreskowy>", " "},
      {"<kod_kreskowy>\r\n</kod_kreskowy>", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const auto products = read_feed(feed(product("1", c.element)));
    ASSERT_TRUE(products) << products.error().message();
    ASSERT_EQ(products->size(), 1u);
    EXPECT_EQ(products->front().ean, c.expected);
  }
}

TEST(FeedReaderTest, ReadsPolishLettersInEachAcceptedEncoding) {
  const std::string polish = "Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ";
  struct Case {
    std::string declaration;
    std::string name;  // the product's name as written in that encoding
    std::string expected;
  };
  // The names are the raw bytes of each encoding, the expected values UTF-8. Encoding names are
  // matched whatever their case. The ISO-8859-1 literal is split after \xE7 because a hexadecimal
  // escape takes every hex digit that follows, and "ade" would be swallowed by it.
  const std::vector<Case> cases = {
      {R"(<?xml version="1.0" encoding="ISO-8859-2"?>)",
       "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1 \xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAC\xAF", polish},
      {R"(<?xml version="1.0" encoding="iso-8859-2"?>)",
       "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1 \xA1\xC6\xCA\xA3\xD1\xD3\xA6\xAC\xAF", polish},
      {R"(<?xml version="1.0" encoding="windows-1250"?>)",
       "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1 \xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF", polish},
      {R"(<?xml version='1.0' encoding='WINDOWS-1250'?>)", "\x80 \x84tak\x94", "€ „tak”"},
      {R"(<?xml version="1.0" encoding="ISO-8859-1"?>)",
       "\xC4pfel fa\xE7"
       "ade na\xEFve \xDF",
       "Äpfel façade naïve ß"},
      {R"(<?xml version="1.0" encoding="utf-8"?>)", polish, polish},
      {"", polish, polish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    // Built by hand, since feed() would put a UTF-8 declaration in place of the empty one, and the
    // last case needs a document with no declaration.
    const std::string body =
        (c.declaration.empty() ? std::string() : c.declaration + "\n") +
        "<produkty><produkt><numer>1</numer><indeks_katalogowy>S</indeks_katalogowy><nazwa>" +
        c.name + "</nazwa></produkt></produkty>";
    // Pieces of 5 bytes make the reader carry an unfinished declaration, tag or letter from one
    // read to the next.
    const auto products = read_feed(body, 5);
    ASSERT_TRUE(products) << products.error().message();
    ASSERT_EQ(products->size(), 1u);
    EXPECT_EQ(products->front().name, c.expected);
  }
}

TEST(FeedReaderTest, RefusesWhatIsNotAWellFormedFeedWithAClearReason) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const std::string ok = product("1");
  const std::vector<Case> cases = {
      {"empty", "", "XML syntax error on line 1: no element found"},
      {"truncated mid-element", feed(ok).substr(0, 70),
       "XML syntax error on line 3: the document stops before its end (unclosed token)"},
      {"unknown encoding", feed(ok, R"(<?xml version="1.0" encoding="KOI8-R"?>)"),
       "encoding \"KOI8-R\" declared; a feed may be in UTF-8, ISO-8859-2, windows-1250 or "
       "ISO-8859-1"},
      {"UTF-16 declared", feed(ok, R"(<?xml version="1.0" encoding="UTF-16"?>)"),
       "encoding \"UTF-16\" declared; "},
      {"byte order mark before another encoding",
       "\xEF\xBB\xBF" + feed(ok, R"(<?xml version="1.0" encoding="windows-1250"?>)"),
       "encoding \"windows-1250\" declared after a UTF-8 byte order mark"},
      {"byte windows-1250 leaves undefined",
       feed(product("1", "<opis_html>a\x81</opis_html>"),
            R"(<?xml version="1.0" encoding="windows-1250"?>)"),
       "XML syntax error on line 3: byte 0x81 is not a character in windows-1250"},
      {"invalid UTF-8", feed(product("1", "<nazwa>\xB3\xF3\xBF</nazwa>")),
       "XML syntax error on line 3: invalid UTF-8"},
      {"UTF-8 cut inside a character", feed(ok).substr(0, 50) + "\xC5",
       "XML syntax error on line 3: invalid UTF-8"},
      {"control character", feed(product("1", "<nazwa>a\x01</nazwa>")),
       "XML syntax error on line 3: "},
      {"HTML entity", feed(product("1", "<opis_html>a&nbsp;b</opis_html>")),
       "XML syntax error on line 3: invalid character entity &nbsp;"},
      {"bare ampersand", feed(product("1", "<nazwa>Black & Decker</nazwa>")),
       "XML syntax error on line 3: invalid character entity & (no semicolon)"},
      {"reference to a character XML forbids", feed(product("1", "<nazwa>&#1;</nazwa>")),
       "XML syntax error on line 3: invalid character entity &#1;"},
      {"entity declaration",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE produkty [\n<!ENTITY firma \"AW\">\n]>\n<produkty/>",
       "XML syntax error on line 3: entity declarations are not accepted (<!ENTITY firma>)"},
      {"entity bomb",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
       "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n]>\n"
       "<produkty><produkt><numer>&lol2;</numer></produkt></produkty>",
       "XML syntax error on line 3: entity declarations are not accepted (<!ENTITY lol>)"},
      {"parameter entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE p [\n<!ENTITY % pe \"x\">\n]>\n<produkty/>",
       "XML syntax error on line 3: entity declarations are not accepted (<!ENTITY % pe>)"},
      {"undefined entity beside an external DTD",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE produkty SYSTEM \"http://127.0.0.1:1/feed.dtd\">\n" +
           std::string("<produkty>") + product("1", "<opis_html>&nbsp;</opis_html>") +
           "</produkty>",
       "XML syntax error on line 3: invalid character entity &nbsp;"},
      {"undefined entity in an attribute beside an external DTD",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE produkty SYSTEM \"feed.dtd\">\n<produkty>\n"
       "<produkt waga=\"&gram;\"><numer>1</numer></produkt></produkty>",
       "XML syntax error on line 4: invalid character entity &gram;"},
      {"two roots", "<produkty/><produkty/>", "XML syntax error on line 1: junk after document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0 stands for the whole body in one read. The message must be the same when the fault is met
    // in pieces of 3 bytes.
    for (std::size_t piece : {std::size_t{0}, std::size_t{3}}) {
      FeedReader reader;
      Status status;
      for (std::size_t at = 0; status && at < c.body.size();
           at += piece == 0 ? c.body.size() : piece) {
        status =
            reader.read(std::string_view(c.body).substr(at, piece == 0 ? c.body.size() : piece));
      }
      if (status) status = reader.finish();
      ASSERT_FALSE(status);
      // Only the beginning has to match, so a case may leave out the end of a long message, as the
      // UTF-16 one does.
      EXPECT_THAT(status.error().message(), StartsWith(c.error));
      // A failed reader stays failed.
      const auto again = reader.read("<produkty/>");
      ASSERT_FALSE(again);
      // The body passed in is well formed on its own, so the same message shows that the first
      // error was kept.
      EXPECT_EQ(again.error().message(), status.error().message());
    }
  }
}

TEST(FeedReaderTest, AttributesADtdSuppliesAreNotTheFeedsOwn) {
  const auto products = read_feed(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE produkty [<!ATTLIST produkt waga CDATA \"g\">]>\n"
      "<produkty>" +
      product("1", "<waga>1500</waga>") + "</produkty>");
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 1u);
  // The unit g comes only from the default in the DTD, so it is not applied and the weight stays
  // the bare number.
  EXPECT_DOUBLE_EQ(products->front().weight, 1500);
}

TEST(FeedReaderTest, TellsAnHtmlPageFromAFeed) {
  struct Case {
    std::string body;
    bool html;
  };
  // The XHTML page is well-formed XML and must fail all the same. The doctype and the root are
  // recognised in either case. The last body is a real feed cut 10 bytes into its first product,
  // which fails without being taken for a page.
  const std::vector<Case> cases = {
      {"<!DOCTYPE html>\n<html><head><title>Logowanie</title></head><body>&nbsp;</body></html>",
       true},
      {"\n  <!doctype html><html lang=\"pl\"><body><p>Błąd</p></body></html>", true},
      {"<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body/></html>", true},
      {"<HTML><BODY>Not found</BODY></HTML>", true},
      {feed(product("1")).substr(0, 60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FeedReader reader;
    Status status = reader.read(c.body);
    if (status) status = reader.finish();
    // Pages and broken feeds both fail, so is_html_page() is what tells them apart, and it has to
    // answer after the failure.
    ASSERT_FALSE(status);
    EXPECT_EQ(reader.is_html_page(), c.html);
  }
}

TEST(FeedReaderTest, DeepNestingIsReadWithoutRecursion) {
  // A million levels would exhaust the stack if reading one level took one nested call.
  constexpr int kDepth = 1000000;
  std::string nested;
  // An opening and a closing tag take 7 bytes together. The 16 leaves room for the word in the
  // middle.
  nested.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) nested += "<b>";
  nested += "deep";
  for (int i = 0; i < kDepth; ++i) nested += "</b>";
  // The nesting appears twice: inside a field of product 1 and in an element between the products.
  // Product 2 shows that the reader finds its way back to the right level.
  const auto products = read_feed(feed(product("1", "<opis_html>top" + nested + "</opis_html>") +
                                       "<x>" + nested + "</x>" + product("2")),
                                  65536);
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 2u);
  // Text inside child elements is not part of the field, however deep it lies, so only the text
  // directly in it remains.
  EXPECT_EQ(products->front().description, "top");
}

}  // namespace
}  // namespace kestrova::sources
