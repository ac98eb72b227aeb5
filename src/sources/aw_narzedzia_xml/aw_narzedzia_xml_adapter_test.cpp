/*
 * Runs the adapter end to end against HTTP servers on this machine and checks the products, error
 * texts, log lines and catalogue rows that come out. A test usually builds a document with feed()
 * and product(), puts it at a path of FeedServer, and hands the returned address to fetch_products
 * as feedUrl. Fixture gives settings without a catalogue, so nothing is staged; StagingTest adds a
 * catalogue and a wholesaler id, and BadFeeds serves answers that break on the way. The line
 * layout of feed() and product() matters beyond looks, because the expected parse errors name line
 * numbers.
 */
#include "sources/aw_narzedzia_xml/aw_narzedzia_xml_adapter.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sources/testing/staging_catalogue.h"
#include "support/fake_http_server.h"
#include "support/free_port.h"
#include "support/gzip_stream.h"

namespace kestrova::sources {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 4096 MiB, that is 4 GiB, so the ordinary tests stay far below the limit. The shift is done in
// std::size_t because 4096 << 20 is 2^32, which does not fit a 32-bit int.
constexpr std::size_t kFeedLimit = std::size_t{4096} << 20;

// A body served as it is, with the headers given.
struct Served {
  std::string body{};
  // The defaults describe a plain uncompressed feed, so a case names only the headers in which it
  // differs.
  std::string content_type = "application/xml";
  std::string content_encoding{};  // none when empty
};

// Serves the documents a test puts at a path and counts the requests; a
// request for /stalled.xml is held unanswered until the server goes away.
class FeedServer {
 public:
  // The catch-all pattern also matches /stalled.xml, so the specific route is registered ahead of
  // it. The handlers run on the server's side while the test thread may be in put(), hence the
  // lock around the lookup and the copy into the response.
  FeedServer() {
    server_.route("GET", "/stalled.xml",
                  [this](const httplib::Request&, httplib::Response&) { server_.hold(); });
    server_.route("GET", "/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      const auto found = documents_.find(req.path);
      // A path that no test has filled answers 404, which ReportsHttpAndTransportFailures relies
      // on for /gone.xml.
      if (found == documents_.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      const Served& served = found->second;
      // The header is left out altogether for an empty encoding, so a plain body goes out with no
      // Content-Encoding at all.
      if (!served.content_encoding.empty()) {
        res.set_header("Content-Encoding", served.content_encoding);
      }
      res.set_content(served.body, served.content_type);
    });
  }

  std::string stalled_url() const { return server_.url("/stalled.xml"); }
  std::string put(const std::string& path, std::string document) {
    // Goes through the other overload with the default content type and no encoding.
    return put(path, Served{.body = std::move(document)});
  }
  // Replaces whatever the path held before, which lets a loop over cases reuse /feed.xml. The
  // returned address is the one to use as feedUrl.
  std::string put(const std::string& path, Served served) {
    std::lock_guard lock(mu_);
    documents_[path] = std::move(served);
    return server_.url(path);
  }
  int requests() const { return static_cast<int>(server_.request_count()); }
  // Of the last request; "<absent>" when it did not send one.
  std::string accept_encoding() const {
    // Works on its own copy of the request list, and gives an empty string before the first
    // request, so back() is not called on an empty list.
    const auto requests = server_.requests();
    return requests.empty() ? std::string() : requests.back().header("Accept-Encoding");
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Served> documents_;  // guarded by mu_
  // Last, so that it stops before the documents go.
  kestrova::testing::FakeHttpServer server_;
};

std::string feed(const std::string& products) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<produkty>\n" + products + "</produkty>\n";
}

// A product with the three required texts and the given extra markup.
std::string product(const std::string& numer, const std::string& extra = "",
                    const std::string& attributes = "") {
  return fmt::format(
      "  <produkt{}>\n    <numer>{}</numer>\n    <indeks_katalogowy>SKU-{}</indeks_katalogowy>\n"
      "    <nazwa>Name {}</nazwa>\n{}  </produkt>\n",
      attributes, numer, numer, numer, extra);
}

// Settings holding only a config object, as a run without catalogue gives.
engine::FetchSettings config_only(nlohmann::json config) {
  // With no catalogue and no wholesaler id set, the adapter only downloads and converts.
  engine::FetchSettings settings;
  settings.config = std::move(config);
  return settings;
}

// The adapter keeps a reference to the log, and the log writes to the sink, so they are declared
// in the order sink, log, adapter. Members are destroyed in reverse, and the adapter goes first.
struct Fixture : ::testing::Test {
  Fixture() : adapter({}, kFeedLimit, log) {}

  Result<std::vector<engine::StandardProduct>> fetch(const std::string& document) {
    return adapter.fetch_products(config_only({{"feedUrl", server.put("/feed.xml", document)}}));
  }
  // ASSERT macros cannot be used in a function that returns a value, so failures are added by hand
  // and a default product is returned. The caller then goes on and may report further mismatches.
  engine::StandardProduct only_product(const std::string& document) {
    auto products = fetch(document);
    if (!products) ADD_FAILURE() << products.error().message();
    if (!products || products->size() != 1) {
      ADD_FAILURE() << "expected one product";
      return {};
    }
    return products->front();
  }

  std::shared_ptr<common::MemorySink> sink = std::make_shared<common::MemorySink>();
  common::ProcessLog log{{sink}};
  FeedServer server;
  AwNarzedziaXmlAdapter adapter;
};

using AwNarzedziaAdapterTest = Fixture;

// Covers number parsing and the unit attributes, which sit on the product element and carry the
// name of the element they describe: waga="g" applies to <waga>. Weights come out in kilograms and
// sizes in centimetres, so 1500 g gives 1.5 and 10 mm gives 1.
TEST_F(AwNarzedziaAdapterTest, ReadsNumbersAndConvertsUnits) {
  // The zero defaults are expectations too: a case sets only the fields that should be filled, and
  // the loop checks that the others stayed 0.
  struct Numbers {
    double price = 0, vat = 0, gross = 0;
    std::int64_t stock = 0;
    double weight = 0, width = 0, height = 0, depth = 0;
  };
  struct Case {
    std::string name;
    std::string attributes;
    std::string elements;
    Numbers expected;
  };
  // Units are known per kind of value: "oz" on the size wymiar_s leaves its 2 as it is. A text
  // that is not wholly a number reads 0 and not its leading digits, so "1 000,00" does not become
  // 1. A VAT rate that reads 0 gives a gross price of 0, not the net price: "23%" beside a net
  // price of 100 expects no gross at all. The stock of twenty nines is beyond the 64-bit range.
  const std::vector<Case> cases = {
      {"decimal comma", "", "<waga>1,5</waga>", {.weight = 1.5}},
      {"grams", R"( waga="g")", "<waga>1500</waga>", {.weight = 1.5}},
      {"millimetres pair w/g/s to width/height/depth",
       R"( wymiar_w="mm" wymiar_s="mm" wymiar_g="mm")",
       "<wymiar_w>10</wymiar_w><wymiar_s>20</wymiar_s><wymiar_g>30</wymiar_g>",
       {.width = 1, .height = 3, .depth = 2}},
      {"unit trimmed and lowered",
       R"( waga=" KG " wymiar_w="Inches")",
       "<waga>2</waga><wymiar_w>1</wymiar_w>",
       {.weight = 2, .width = 2.54}},
      {"pounds, ounces, metres, feet",
       R"( waga="lb" wymiar_w="m" wymiar_g="ft" wymiar_s="oz")",
       "<waga>1</waga><wymiar_w>1,5</wymiar_w><wymiar_g>1</wymiar_g><wymiar_s>2</wymiar_s>",
       {.weight = 0.453592, .width = 150, .height = 30.48, .depth = 2}},
      {"unknown units leave the value",
       R"( waga="t" wymiar_w="metre" wymiar_g="dm")",
       "<waga>3</waga><wymiar_w>4</wymiar_w><wymiar_g>5</wymiar_g>",
       {.weight = 3, .width = 4, .height = 5}},
      {"empty unit is the default", R"( waga="")", "<waga>3</waga>", {.weight = 3}},
      {"net price and VAT give the gross price",
       "",
       "<cena_tylko_netto>100,00</cena_tylko_netto><vat>23</vat>",
       {.price = 100, .vat = 23, .gross = 123}},
      {"VAT with a percent sign reads 0",
       "",
       "<cena_tylko_netto>100</cena_tylko_netto><vat>23%</vat>",
       {.price = 100}},
      {"no gross price without a net price",
       "",
       "<cena_tylko_netto>0</cena_tylko_netto><vat>23</vat>",
       {.vat = 23}},
      {"thousands separator, currency and NaN read 0",
       "",
       "<cena_tylko_netto>1 000,00</cena_tylko_netto><vat>zł5</vat><waga>NaN</waga>",
       {}},
      {"whole stock", "", "<stan_liczbowy>7</stan_liczbowy>", {.stock = 7}},
      {"signed stock", "", "<stan_liczbowy>-3</stan_liczbowy>", {.stock = -3}},
      {"stock with decimals reads 0", "", "<stan_liczbowy>7,00</stan_liczbowy>", {}},
      {"stock with a space reads 0", "", "<stan_liczbowy> 7</stan_liczbowy>", {}},
      {"stock out of range reads 0", "", "<stan_liczbowy>99999999999999999999</stan_liczbowy>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The product carries the same number in each case, so only the extra elements and attributes
    // make a difference. Comparing all fields also catches a value that lands in the wrong one,
    // such as wymiar_g in depth when it belongs in height.
    const auto p = only_product(feed(product("1", c.elements, c.attributes)));
    EXPECT_DOUBLE_EQ(p.price, c.expected.price);
    EXPECT_DOUBLE_EQ(p.vat_rate, c.expected.vat);
    EXPECT_DOUBLE_EQ(p.price_gross, c.expected.gross);
    EXPECT_EQ(p.stock, c.expected.stock);
    EXPECT_DOUBLE_EQ(p.weight, c.expected.weight);
    EXPECT_DOUBLE_EQ(p.width, c.expected.width);
    EXPECT_DOUBLE_EQ(p.height, c.expected.height);
    EXPECT_DOUBLE_EQ(p.depth, c.expected.depth);
  }
}

// Packs the text rules into one product: entities outside CDATA are decoded, CDATA is taken
// literally, comments vanish, and text inside nested elements is dropped while the text around
// them is joined.
TEST_F(AwNarzedziaAdapterTest, ReadsTextsAsTheyStandWithCdataAndWithoutNestedMarkup) {
  const auto p = only_product(
      feed("<produkt>"
           "<numer> 42 </numer><indeks_katalogowy>AB-1</indeks_katalogowy>"
           "<nazwa>Wiertarka <b>ignored</b>udarowa &amp; więcej</nazwa>"
           "<opis_html><![CDATA[<p>Opis &nbsp; <b>HTML</b></p>]]></opis_html>"
           "<producent>Bosch<!-- comment --></producent>"
           "<kategoria_wielopoziomowa>Narzędzia/Wiertarki</kategoria_wielopoziomowa>"
           "<kod_kreskowy>5901234123457</kod_kreskowy>"
           "<cena_jednostka>szt.</cena_jednostka><ignored>x</ignored>"
           "<zdjecia_list><zdjecie> http://img/1.jpg\n</zdjecie><zdjecie></zdjecie>"
           "<zdjecie>   </zdjecie><zdjecie><![CDATA[http://img/2.jpg]]></zdjecie></zdjecia_list>"
           "<zdjecia_list><zdjecie>http://img/3.jpg</zdjecie></zdjecia_list>"
           "</produkt>"));

  // Texts keep their outer spaces; of the values here only the picture addresses are trimmed.
  EXPECT_EQ(p.wholesaler_product_id, " 42 ");
  EXPECT_EQ(p.sku, "AB-1");
  EXPECT_EQ(p.name, "Wiertarka udarowa & więcej");
  EXPECT_EQ(p.description, "<p>Opis &nbsp; <b>HTML</b></p>");
  EXPECT_EQ(p.manufacturer, "Bosch");
  EXPECT_EQ(p.category, "Narzędzia/Wiertarki");
  EXPECT_EQ(p.ean, "5901234123457");
  // Four entries come from five <zdjecie> elements over two lists: the empty element is skipped,
  // while the one holding only spaces passes as non-empty and is trimmed to "". The second list is
  // appended to the first.
  EXPECT_THAT(p.image_urls,
              ElementsAre("http://img/1.jpg", "", "http://img/2.jpg", "http://img/3.jpg"));
  EXPECT_EQ(p.db_product_id, 0);
  EXPECT_TRUE(p.url.empty());
  EXPECT_TRUE(p.attributes.empty());
}

// The root may have any name, and only its direct <produkt> children count. The three incomplete
// products lack an id, a SKU and a name in turn; an empty element counts as lacking it just as a
// missing one does.
TEST_F(AwNarzedziaAdapterTest, DropsProductsWithoutIdSkuOrNameAndKeepsFeedOrder) {
  const auto products = fetch(
      "<any-root>" + product("3") +
      "<produkt><numer></numer><indeks_katalogowy>S</indeks_katalogowy><nazwa>N</nazwa></produkt>"
      "<produkt><numer>5</numer><nazwa>N</nazwa></produkt>"
      "<produkt><numer>6</numer><indeks_katalogowy>S</indeks_katalogowy><nazwa/></produkt>"
      "<produkty>" +
      product("7") + "</produkty>" +  // not a direct child of the root
      product("1") + "<other>" + product("8") + "</other></any-root>");

  ASSERT_TRUE(products) << products.error().message();
  std::vector<std::string> ids;
  for (const auto& p : *products) ids.push_back(p.wholesaler_product_id);
  EXPECT_THAT(ids, ElementsAre("3", "1"));
  const auto lines = sink->messages();
  // Five direct children are parsed: product 3, the three incomplete ones and product 1. Products
  // 7 and 8 sit a level deeper and are in neither count. Incomplete products are dropped only at
  // conversion, which leaves 2.
  EXPECT_THAT(lines, ::testing::Contains("AwNarzedziaAdapter: Parsed 5 products from XML"));
  EXPECT_THAT(lines,
              ::testing::Contains("AwNarzedziaAdapter: Converted 2 products to standard format"));
}

TEST_F(AwNarzedziaAdapterTest, LogsTheDownloadAndTheCounts) {
  const std::string document = feed(product("1") + product("2"));
  ASSERT_TRUE(fetch(document));
  // ElementsAre pins the whole log, so a line added to or moved within a successful run fails this
  // test. The byte count equals the document's size because the body is served uncompressed.
  EXPECT_THAT(sink->messages(),
              ElementsAre(StartsWith("AwNarzedziaAdapter: Fetching URL: http://127.0.0.1:"),
                          fmt::format("AwNarzedziaAdapter: Received {} bytes", document.size()),
                          "AwNarzedziaAdapter: Parsed 2 products from XML",
                          "AwNarzedziaAdapter: Converted 2 products to standard format"));
}

TEST_F(AwNarzedziaAdapterTest, RejectsDocumentsThatAreNotUtf8XmlWithTheParseError) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // Longer than the 500 bytes that the log quotes, so this case checks that the excerpt is cut.
  const std::string long_text(2000, 'x');
  const std::vector<Case> cases = {
      {"empty", "", "failed to parse XML: XML syntax error on line 1: no element found"},
      {"not XML", long_text, "failed to parse XML: "},
      {"truncated", feed(product("1")).substr(0, 80), "failed to parse XML: "},
      {"foreign encoding", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><produkty></produkty>",
       "failed to parse XML: encoding \"KOI8-R\" declared"},
      {"entity declaration",
       "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"b\">]><produkty></produkty>",
       "failed to parse XML: XML syntax error on line 1: entity declarations are not accepted"},
      {"invalid UTF-8", feed(product("1", "<nazwa>\xB3\xF3\xBF\x6B\x6F</nazwa>")),
       "failed to parse XML: XML syntax error on line 7: invalid UTF-8"},
      {"HTML entity outside CDATA", feed(product("1", "<opis_html>a&nbsp;b</opis_html>")),
       "failed to parse XML: XML syntax error on line 7: invalid character entity &nbsp;"},
      {"bare ampersand", feed(product("1", "<nazwa>Black & Decker</nazwa>")),
       "failed to parse XML: XML syntax error on line 7: invalid character entity & (no "
       "semicolon)"},
      {"reference to a character XML forbids", feed("<produkt><numer>&#1;</numer></produkt>"),
       "failed to parse XML: XML syntax error on line 3: invalid character entity &#1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink gathers lines over all cases, so the lines of this one are found by their distance
    // from the count before it.
    const auto before = sink->messages().size();
    const auto products = fetch(c.body);
    ASSERT_FALSE(products);
    EXPECT_THAT(products.error().message(), StartsWith(c.error));
    const auto lines = sink->messages();
    // A failed parse logs exactly four lines, of which the third gives the error and the fourth
    // the excerpt. This is an ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_THAT(lines[before + 2], StartsWith("AwNarzedziaAdapter: XML parse error: "));
    // The count in the log is that of the bytes taken from the body. It is fixed before the
    // excerpt loses a final line break, so it can be one more than the characters quoted.
    const std::size_t shown = std::min<std::size_t>(c.body.size(), 500);
    std::string excerpt = c.body.substr(0, shown);
    if (excerpt.ends_with('\n')) excerpt.pop_back();  // the log ends the line with it
    // The excerpt stays on its one line: its line breaks are written escaped.
    for (std::size_t at = excerpt.find('\n'); at != std::string::npos;
         at = excerpt.find('\n', at + 2)) {
      // One character becomes two, a backslash and an n, and the search goes on at + 2, just
      // behind them.
      excerpt.replace(at, 1, "\\n");
    }
    EXPECT_EQ(lines[before + 3],
              fmt::format("AwNarzedziaAdapter: XML content (first {} chars): {}", shown, excerpt));
  }
}

// The counterpart to the rejections: a byte order mark, single quotes, a lower-case encoding name,
// a DOCTYPE without entity declarations, and bare ampersands inside comments, a processing
// instruction and CDATA must all pass.
TEST_F(AwNarzedziaAdapterTest, AcceptsWhatXmlDefines) {
  const auto p = only_product(
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n"
      "<!DOCTYPE produkty [<!ELEMENT produkty ANY><!-- & -->]>\n"
      "<produkty><!-- a & b --><?pi & ?><produkt waga=\"g&amp;\"><numer>&#x41;&#66;</numer>"
      "<indeks_katalogowy>&lt;&gt;&quot;&apos;</indeks_katalogowy>"
      "<nazwa><![CDATA[Tom & Jerry &nbsp;]]></nazwa></produkt></produkty>");
  // &#x41; is hexadecimal 65, "A", and &#66; is decimal, "B".
  EXPECT_EQ(p.wholesaler_product_id, "AB");
  EXPECT_EQ(p.sku, "<>\"'");
  EXPECT_EQ(p.name, "Tom & Jerry &nbsp;");
}

TEST_F(AwNarzedziaAdapterTest, SurvivesDeepNestingAndThousandsOfPictures) {
  // Deep enough that a parser calling itself once per level would be likely to exhaust the stack.
  constexpr int kDepth = 200000;
  std::string nested;
  for (int i = 0; i < kDepth; ++i) nested += "<b>";
  nested += "deep";
  for (int i = 0; i < kDepth; ++i) nested += "</b>";
  std::string pictures;
  for (int i = 0; i < 5000; ++i) pictures += fmt::format("<zdjecie>http://img/{}.jpg</zdjecie>", i);

  const auto p =
      only_product(feed(product("1", "<opis_html>top" + nested + "</opis_html><zdjecia_list>" +
                                         pictures + "</zdjecia_list>")));

  // Only the text standing directly in the description counts; "deep" lies 200000 levels further
  // down and is dropped with its elements.
  EXPECT_EQ(p.description, "top");
  ASSERT_EQ(p.image_urls.size(), 5000u);
  EXPECT_EQ(p.image_urls.back(), "http://img/4999.jpg");
}

TEST_F(AwNarzedziaAdapterTest, FailsOnUnusableSettingsBeforeAnyRequest) {
  // Covers a missing key, an empty string, a number, a null, and a config that is not an object at
  // all. All of them get the same message.
  const std::vector<nlohmann::json> configs = {nlohmann::json::object(),
                                               {{"feedUrl", ""}},
                                               {{"feedUrl", 12}},
                                               {{"feedUrl", nullptr}},
                                               nlohmann::json::array()};
  for (const auto& config : configs) {
    const auto products = adapter.fetch_products(config_only(config));
    ASSERT_FALSE(products) << config.dump();
    EXPECT_EQ(products.error().message(), "missing or invalid 'feedUrl' in config");
  }
  // Checked once after the loop, so it speaks for all the configs together: the address is judged
  // before anything is sent.
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(AwNarzedziaAdapterTest, ReportsHttpAndTransportFailures) {
  const std::string url = server.put("/feed.xml", feed(""));
  // "/feed.xml" has 9 characters; cutting them off leaves the server's base address for a path
  // that holds no document.
  const std::string missing = url.substr(0, url.size() - 9) + "/gone.xml";
  auto not_found = adapter.fetch_products(config_only({{"feedUrl", missing}}));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "failed to fetch XML feed: status 404");

  // Takes a port from free_port(), where no server was started, so the connection itself fails and
  // no HTTP status comes back.
  const std::string unreachable =
      fmt::format("http://127.0.0.1:{}/feed.xml", kestrova::testing::free_port());
  auto refused = adapter.fetch_products(config_only({{"feedUrl", unreachable}}));
  ASSERT_FALSE(refused);
  // Only the start is compared, because the reason after the address comes from the transport
  // layer.
  EXPECT_THAT(refused.error().message(),
              StartsWith("failed to fetch XML feed: Get \"" + unreachable));
}

// Pins the edge of the limit: a body of exactly the limit is accepted, and with the limit one byte
// lower the same body is refused.
TEST_F(AwNarzedziaAdapterTest, FeedsPastTheDownloadLimitFail) {
  const std::string document = feed(product("1") + product("2"));
  const std::string url = server.put("/feed.xml", document);
  AwNarzedziaXmlAdapter exact({}, document.size(), log);
  ASSERT_TRUE(exact.fetch_products(config_only({{"feedUrl", url}})));

  AwNarzedziaXmlAdapter smaller({}, document.size() - 1, log);
  const auto refused = smaller.fetch_products(config_only({{"feedUrl", url}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("failed to fetch XML feed: Get \"{}\": response body larger than {} bytes",
                        url, document.size() - 1));
}

TEST_F(AwNarzedziaAdapterTest, AStopEndsADownloadTheServerNeverAnswers) {
  engine::FetchSettings settings = config_only({{"feedUrl", server.stalled_url()}});
  // Asks to stop only once the server has seen the request, so the stop meets a download that is
  // under way and waiting, not one that has yet to start.
  settings.is_stopped = [this] { return server.requests() > 0; };

  const auto started = std::chrono::steady_clock::now();
  const auto products = adapter.fetch_products(settings);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(products);
  EXPECT_TRUE(products.error().is(ErrorKind::kCancelled));
  EXPECT_EQ(products.error().message(),
            fmt::format("failed to fetch XML feed: Get \"{}\": stopped on request",
                        server.stalled_url()));
  // The fixture's adapter tolerates 120 seconds of silence, so ending within 2 seconds shows that
  // the stop request ended the call and not the stall limit.
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(AwNarzedziaAdapterTest, AsksForCompressedFeedsAndReadsThemInEveryEncoding) {
  const std::string plain = feed(product("1") + product("2"));
  // In windows-1250 the bytes B3, B9 and 9C are ł, ą and ś. These bytes are not valid UTF-8 here,
  // so the name can only come out right if the declared encoding is honoured.
  const std::string windows_1250 =
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<produkty>"
      "<produkt><numer>1</numer><indeks_katalogowy>S</indeks_katalogowy>"
      "<nazwa>Pi\xB3\xB9 ta\x9Cmowa</nazwa></produkt></produkty>";
  struct Case {
    std::string name;
    Served served;
    std::vector<std::string> names;
  };
  // In the last case the encoding declaration is itself inside the compressed body, so unpacking
  // has to come before the choice of character encoding.
  const std::vector<Case> cases = {
      {"plain", {.body = plain}, {"Name 1", "Name 2"}},
      {"gzip",
       {.body = ::kestrova::testing::gzip(plain),
        .content_type = "application/octet-stream",
        .content_encoding = "gzip"},
       {"Name 1", "Name 2"}},
      {"deflate",
       {.body = ::kestrova::testing::deflate(plain),
        .content_type = "application/octet-stream",
        .content_encoding = "deflate"},
       {"Name 1", "Name 2"}},
      {"windows-1250, gzip",
       {.body = ::kestrova::testing::gzip(windows_1250),
        .content_type = "application/octet-stream",
        .content_encoding = "gzip"},
       {"Piłą taśmowa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.put("/feed.xml", c.served);
    const auto products = adapter.fetch_products(config_only({{"feedUrl", url}}));
    ASSERT_TRUE(products) << products.error().message();
    std::vector<std::string> names;
    for (const auto& p : *products) names.push_back(p.name);
    EXPECT_EQ(names, c.names);
    // Holds for the plain case too: the client offers both compressions on each of these requests,
    // whatever the server then answers with.
    EXPECT_EQ(server.accept_encoding(), "gzip, deflate");
  }
}

TEST_F(AwNarzedziaAdapterTest, AnHtmlPageIsNamedAsSuch) {
  const std::string page =
      "<!DOCTYPE html>\n<html lang=\"pl\"><head><title>Logowanie</title></head>"
      "<body><p>Zaloguj&nbsp;się</p></body></html>";
  // The page is recognised by its body: two of the three come labelled as XML, the doctype appears
  // in both upper and lower case, and the last has no doctype at all.
  for (const Served& served :
       {Served{.body = page, .content_type = "text/html; charset=utf-8"},
        Served{.body = "<!doctype html><p>Nie znaleziono</p>", .content_type = "application/xml"},
        Served{.body = "<html><body>x</body></html>", .content_type = "application/xml"}}) {
    SCOPED_TRACE(served.body);
    const std::string url = server.put("/feed.xml", served);
    const auto products = adapter.fetch_products(config_only({{"feedUrl", url}}));
    ASSERT_FALSE(products);
    EXPECT_EQ(products.error().message(),
              "failed to parse XML: the address returned an HTML page, not an XML feed: " + url);
  }
  // A feed that its server calls a web page is still a feed.
  const std::string url =
      server.put("/feed.xml", Served{.body = feed(product("1")), .content_type = "text/html"});
  const auto products = adapter.fetch_products(config_only({{"feedUrl", url}}));
  ASSERT_TRUE(products) << products.error().message();
  EXPECT_EQ(products->size(), 1u);
}

// ---- staging ----

// Bodies that go wrong on the way: each is served from its own path.
class BadFeeds {
 public:
  BadFeeds() {
    // 150 bytes end inside the <nazwa> element of the first product, so no product in it is
    // complete. The lambdas copy the string, since they outlive this constructor.
    const std::string start = feed(product("1") + product("2")).substr(0, 150);
    // The answer ends cleanly, but the document stops mid-element.
    server_.route("GET", "/cut.xml", [start](const httplib::Request&, httplib::Response& res) {
      res.set_content(start, "application/xml");
    });
    // The connection drops in the middle of the body.
    server_.route("GET", "/dropped.xml", [start](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [start](std::size_t, httplib::DataSink& sink) {
                                         sink.write(start.data(), start.size());
                                         // Returning false without sink.done() breaks off the
                                         // chunked answer before its closing chunk, so the client
                                         // can tell it from a complete body.
                                         return false;
                                       });
    });
    // 2 GB announced, a few bytes sent.
    server_.route("GET", "/short.xml", [start](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(std::size_t{2} << 30, "application/octet-stream",
                               [start](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Only the first call sends anything, and returning false then
                                 // ends the answer far short of the announced length.
                                 if (offset == 0) sink.write(start.data(), start.size());
                                 return false;
                               });
    });
    // A gzip stream whose first block has a type that does not exist.
    server_.route("GET", "/corrupt.xml", [](const httplib::Request&, httplib::Response& res) {
      std::string body = ::kestrova::testing::gzip(feed(product("1")));
      // A gzip header without optional fields takes 10 bytes, so index 10 is the first byte of the
      // deflate data. 0xFF sets both bits of the block type, and type 3 is reserved.
      body[10] = static_cast<char>(0xFF);
      res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream");
    });
    server_.route("GET", "/koi8.xml", [](const httplib::Request&, httplib::Response& res) {
      // The body carries two declarations, as feed() adds its own; the expected error names the
      // encoding of the first.
      res.set_content("<?xml version=\"1.0\" encoding=\"KOI8-R\"?>" + feed(product("1")),
                      "application/xml");
    });
    // Sends the start, then nothing until the server goes away.
    server_.route("GET", "/stalls.xml",
                  [this, start](const httplib::Request&, httplib::Response& res) {
                    res.set_chunked_content_provider(
                        "application/octet-stream",
                        [this, start](std::size_t offset, httplib::DataSink& sink) {
                          // The first call sends the fragment and reports success, which brings a
                          // second call with an offset above 0. That one blocks in hold(), so the
                          // connection stays open and silent until the client gives up.
                          if (offset == 0) return sink.write(start.data(), start.size());
                          server_.hold();
                          return false;
                        });
                  });
  }

  std::string url(std::string_view path) const { return server_.url(path); }

 private:
  kestrova::testing::FakeHttpServer server_;
};

// Adds a catalogue holding one wholesaler to Fixture. A document given to settings() is stored at
// /feed.xml, so a second call in the same test replaces the first one's feed.
struct StagingTest : Fixture {
  engine::FetchSettings settings(const std::string& document) {
    return {.config = {{"feedUrl", server.put("/feed.xml", document)}},
            .catalogue_db = catalogue.db.get(),
            .wholesaler_id = wholesaler,
            .is_stopped = {}};
  }

  testing::StagingCatalogue catalogue;
  // Initialised from the catalogue, which therefore has to be declared before it.
  std::int32_t wholesaler = catalogue.add_wholesaler("AW", "aw_narzedzia_xml");
};

TEST_F(StagingTest, StagesProductsStampsTheWholesalerAndReturnsCatalogueIds) {
  // Taken before the call as the lower bound for the wholesaler's stamp.
  const auto before = common::now_local();
  const auto first = adapter.fetch_products(settings(feed(
      product("1",
              "<cena_tylko_netto>10,5</cena_tylko_netto><stan_liczbowy>4</stan_liczbowy>"
              "<opis_html>d</opis_html><producent>m</producent><kod_kreskowy>e</kod_kreskowy>"
              "<waga>2</waga><wymiar_w>3</wymiar_w><wymiar_g>4</wymiar_g><wymiar_s>5</wymiar_s>"
              "<zdjecia_list><zdjecie>u1</zdjecie><zdjecie>u2</zdjecie></zdjecia_list>") +
      product("2"))));
  ASSERT_TRUE(first) << first.error().message();

  auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 2u);
  const auto& row = rows[0];
  EXPECT_EQ(row.wholesaler_product_id, "1");
  EXPECT_EQ(row.sku, "SKU-1");
  EXPECT_EQ(row.name, "Name 1");
  EXPECT_EQ(row.description, "d");
  EXPECT_EQ(row.manufacturer, "m");
  EXPECT_EQ(row.ean, "e");
  EXPECT_EQ(row.weight, 2);
  EXPECT_EQ(row.width, 3);
  EXPECT_EQ(row.height, 4);
  EXPECT_EQ(row.depth, 5);
  // The picture addresses are stored in one column, joined by a space.
  EXPECT_EQ(row.image_urls, "u1 u2");
  EXPECT_EQ(row.price, 10.5);
  EXPECT_EQ(row.currency, "PLN");
  EXPECT_EQ(row.stock, 4);
  EXPECT_EQ(row.attributes, std::nullopt);
  const auto stamp = catalogue.last_processed(wholesaler);
  ASSERT_TRUE(stamp);
  EXPECT_GE(stamp->instant, before.instant);
  EXPECT_EQ(row.updated_at, stamp) << "every row carries the call's start";
  EXPECT_EQ(first->at(0).db_product_id, rows[0].id);
  EXPECT_EQ(first->at(1).db_product_id, rows[1].id);

  // A later feed updates the rows in place and keeps what it does not stage.
  catalogue.exec(
      "UPDATE products SET attributes = '{\"kept\":1}' WHERE wholesaler_product_id = '1'");
  // The order is swapped on purpose, and product 1 now carries a unit attribute but no weight,
  // stock or pictures.
  const auto second = adapter.fetch_products(settings(feed(
      product("2") + product("1", "<cena_tylko_netto>12</cena_tylko_netto>", R"( waga="g")"))));
  ASSERT_TRUE(second);
  const auto updated = catalogue.products(wholesaler);
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0].id, rows[0].id);
  EXPECT_EQ(updated[0].created_at, rows[0].created_at);
  EXPECT_EQ(updated[0].price, 12);
  // The stock was 4 and there were two pictures. What the new feed leaves out is overwritten with
  // 0 or an empty text and does not keep its old value; attributes survive because staging does
  // not write that column.
  EXPECT_EQ(updated[0].stock, 0);
  EXPECT_EQ(updated[0].image_urls, "");
  EXPECT_EQ(updated[0].attributes, "{\"kept\":1}");
  // Returned ids follow the feed's order and not the table's: product 2 came first this time and
  // still has the id of the second row.
  EXPECT_EQ(second->at(0).db_product_id, rows[1].id);
  EXPECT_EQ(second->at(1).db_product_id, rows[0].id);
}

// Stages a good feed first and then lets six broken ones run against it. Each must fail with its
// own error and leave both rows untouched.
TEST_F(StagingTest, BadInputFailsClearlyAndLeavesTheStagedFeedAsItWas) {
  ASSERT_TRUE(adapter.fetch_products(settings(feed(product("1") + product("2")))));
  const auto staged = catalogue.products(wholesaler);
  ASSERT_EQ(staged.size(), 2u);

  BadFeeds feeds;
  // With a stall limit of 1 second, /stalls.xml fails quickly and does not wait out the default
  // 120 seconds.
  AwNarzedziaXmlAdapter impatient({}, kFeedLimit, log, std::chrono::seconds(1));
  struct Case {
    std::string path;
    std::string error;  // the start of it, after the address where one is named
    std::string detail;
  };
  // Transport errors name the address, which contains the server's port, so the prefix is built at
  // run time. Parse errors do not carry it.
  const auto fetch_error = [&](std::string_view path) {
    return fmt::format("failed to fetch XML feed: Get \"{}\": ", feeds.url(path));
  };
  const std::vector<Case> cases = {
      {"/cut.xml", "failed to parse XML: XML syntax error on line ", "stops before its end"},
      {"/dropped.xml", fetch_error("/dropped.xml"), "transfer closed"},
      {"/short.xml", fetch_error("/short.xml"), "transfer closed"},
      {"/corrupt.xml", fetch_error("/corrupt.xml"), "the compressed body is corrupt"},
      {"/koi8.xml", "failed to parse XML: encoding \"KOI8-R\" declared", ""},
      {"/stalls.xml", fetch_error("/stalls.xml"), "too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The empty feed is there only to obtain settings with the catalogue and the wholesaler id;
    // its address is replaced on the next line.
    auto run = settings(feed(""));
    run.config["feedUrl"] = feeds.url(c.path);
    const auto products = impatient.fetch_products(run);
    ASSERT_FALSE(products);
    EXPECT_THAT(products.error().message(), StartsWith(c.error));
    EXPECT_THAT(products.error().message(), HasSubstr(c.detail));
    const auto rows = catalogue.products(wholesaler);
    ASSERT_EQ(rows.size(), 2u);
    // Staging stamps the rows it writes, so an unchanged updated_at shows that a row was not
    // rewritten, even with the same values.
    EXPECT_EQ(rows[0].updated_at, staged[0].updated_at);
    EXPECT_EQ(rows[1].updated_at, staged[1].updated_at);
  }
}

TEST_F(StagingTest, AFeedThatPausesLeavesTheCatalogueToOthersAndIsStagedWholeOnceRead) {
  // 600 products, then nothing until the test lets the other 600 go.
  std::promise<void> paused;
  std::promise<void> resume;
  // The server's thread signals through paused and waits on resumed; the test thread does the
  // reverse. The promises are declared before the server, whose handler refers to them, so they
  // outlive it.
  std::shared_future<void> resumed = resume.get_future().share();
  kestrova::testing::FakeHttpServer slow;
  slow.route("GET", "/slow.xml", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
          // The provider is called twice. At offset 0 it sends the opening and products 1 to 600;
          // the second call announces the pause, waits, and then sends 601 to 1200 with the
          // closing tag.
          std::string piece = offset == 0 ? "<?xml version=\"1.0\"?>\n<produkty>\n" : "";
          const int first = offset == 0 ? 1 : 601;
          if (offset != 0) {
            // Setting a promise twice throws, so this must be reached only once. It is, because
            // the second call finishes the body with sink.done() and no third follows.
            paused.set_value();
            resumed.wait();
          }
          for (int i = first; i < first + 600; ++i) piece += product(std::to_string(i));
          if (offset != 0) piece += "</produkty>\n";
          if (!sink.write(piece.data(), piece.size())) return false;
          if (offset != 0) sink.done();
          return true;
        });
  });
  auto run = settings(feed(""));
  run.config["feedUrl"] = slow.url("/slow.xml");
  // Runs on its own thread, as this one has to watch the pause and release it.
  auto fetched = std::async(std::launch::async, [&] { return adapter.fetch_products(run); });

  // While the feed pauses, the staging under way gives the catalogue back.
  paused.get_future().wait();
  // Stands for any other user of the same catalogue. It can finish during the pause only if the
  // staging does not hold on to the database.
  auto other_task = std::async(std::launch::async, [&] {
    return catalogue.db->run([](catalogue::Conn& conn) {
      return conn.query_value<std::int64_t>("SELECT count(*) FROM products");
    });
  });
  const auto other_done = other_task.wait_for(std::chrono::seconds(20));
  // Must come before the assertion. The futures from std::async wait for their tasks when
  // destroyed, so leaving the test with the feed still paused would hang it.
  resume.set_value();
  ASSERT_EQ(other_done, std::future_status::ready) << "the paused feed kept the catalogue";
  EXPECT_EQ(other_task.get().value(), 0) << "nothing of the feed is visible before it is staged";

  const auto products = fetched.get();
  ASSERT_TRUE(products) << products.error().message();
  ASSERT_EQ(products->size(), 1200u);
  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 1200u);
  EXPECT_EQ(products->front().db_product_id, rows.front().id);
  EXPECT_EQ(products->back().db_product_id, rows.back().id);
}

// The id is the key within a wholesaler, so two products with the same one share a row. The later
// one wins the stock of 2, while both stay in the result and point to that row.
TEST_F(StagingTest, RepeatedIdStagesTheLaterProductAndReturnsBoth) {
  const auto products =
      adapter.fetch_products(settings(feed(product("1", "<stan_liczbowy>1</stan_liczbowy>") +
                                           product("1", "<stan_liczbowy>2</stan_liczbowy>"))));
  ASSERT_TRUE(products);
  ASSERT_EQ(products->size(), 2u);
  const auto rows = catalogue.products(wholesaler);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].stock, 2);
  EXPECT_EQ(products->at(0).db_product_id, rows[0].id);
  EXPECT_EQ(products->at(1).db_product_id, rows[0].id);
}

TEST_F(StagingTest, WritesAFeedOf250InStatementsOf100InOneTransaction) {
  std::string products;
  for (int i = 1; i <= 250; ++i) products += product(std::to_string(i));
  // Created after the feed text and before the fetch, so that it records the statements of the
  // staging.
  testing::StatementLog statements(catalogue);

  ASSERT_TRUE(adapter.fetch_products(settings(feed(products))));
  EXPECT_THAT(statements.statement_sizes(), ElementsAre(100, 100, 50));

  // Refusing the first row of the last statement undoes the two before it.
  catalogue.exec("DELETE FROM products");
  // The statements hold products 1 to 100, 101 to 200 and 201 to 250, so 201 is the first row of
  // the third. RAISE(ABORT) undoes only the statement it strikes; the first two vanish only if the
  // adapter rolls back the whole transaction. A TEMP trigger acts only on the connection that
  // created it, so the staging has to use that same one.
  catalogue.exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.products WHEN NEW.wholesaler_product_id = "
      "'201' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto returned = adapter.fetch_products(settings(feed(products)));
  ASSERT_FALSE(returned) << "a staging failure fails the fetch";
  EXPECT_THAT(returned.error().message(), StartsWith("failed to save products to DB: "));
  EXPECT_THAT(returned.error().message(), HasSubstr("refused"));
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
  EXPECT_THAT(
      sink->messages(),
      ::testing::Contains(StartsWith("AwNarzedziaAdapter: ✗ Failed to save products to DB: ")));
}

// The 200 descriptions of 2000 characters come to about 400 kB, far more than could fit into space
// left in the existing pages.
TEST_F(StagingTest, AFullCatalogueFailsTheFetchWithItsError) {
  std::string products;
  for (int i = 1; i <= 200; ++i) {
    products += product(std::to_string(i), "<opis_html>" + std::string(2000, 'd') + "</opis_html>");
  }
  // The catalogue file may not grow: as on a full disk, SQLite answers
  // SQLITE_FULL to the first write that needs another page.
  const auto pages = catalogue.db->run(
      [](catalogue::Conn& conn) { return conn.query_value<std::int64_t>("PRAGMA page_count"); });
  ASSERT_TRUE(pages);
  // Caps the database at the size it has now. The limit belongs to the connection and is not
  // stored in the file.
  catalogue.exec(fmt::format("PRAGMA max_page_count = {}", *pages));

  const auto returned = adapter.fetch_products(settings(feed(products)));
  ASSERT_FALSE(returned);
  EXPECT_THAT(returned.error().message(), StartsWith("failed to save products to DB: "));
  EXPECT_THAT(returned.error().message(), HasSubstr("database or disk is full"));
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
}

// Both a catalogue and a wholesaler id above 0 are needed for staging. With either lacking, the
// fetch still succeeds and the products keep the id 0.
TEST_F(StagingTest, StagesNothingWithoutCatalogueOrWholesalerId) {
  const std::string document = feed(product("1"));
  auto no_id = settings(document);
  no_id.wholesaler_id.reset();
  auto zero_id = settings(document);
  zero_id.wholesaler_id = 0;
  auto no_catalogue = settings(document);
  no_catalogue.catalogue_db = nullptr;
  for (const auto& s : {no_id, zero_id, no_catalogue}) {
    const auto products = adapter.fetch_products(s);
    ASSERT_TRUE(products);
    EXPECT_EQ(products->at(0).db_product_id, 0);
  }
  EXPECT_TRUE(catalogue.products(wholesaler).empty());
  // The wholesaler's stamp is skipped under the same condition as the rows, in all three runs.
  EXPECT_FALSE(catalogue.last_processed(wholesaler));
}

}  // namespace
}  // namespace kestrova::sources
