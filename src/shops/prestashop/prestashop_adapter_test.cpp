/*
 * Runs the PrestaShop adapter against an in-process fake of the shop's webservice and checks three
 * things: the requests that went out, the state the fake shop ended in, and the log lines written.
 * Most tests plant products or pictures in the fake, optionally set an interceptor that replaces
 * chosen answers, call one adapter method and then compare. The fake shop, the catalogue and the
 * log sink live as long as one test, so a test can run several syncs in a row and observe what the
 * adapter remembers between runs. Request lists and log lines accumulate over those runs, which is
 * why later expectations are either totals or measured from a saved position.
 */
#include "shops/prestashop/prestashop_adapter.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/testing/temp_catalogue.h"
#include "shops/prestashop/testing/fake_webservice.h"

namespace kestrova::shops {
namespace {

using prestashop::testing::Canned;
using prestashop::testing::FakeShop;
using prestashop::testing::FakeWebservice;
using prestashop::testing::Received;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Valid EAN-13 codes.
constexpr char kEan1[] = "5901234123457";
// The last digit is a check digit, so changing another digit means recomputing it. For
// 590123412346 the odd places add up to 17 and the even places to 23, and 17 + 3 × 23 = 86 needs 4
// more to reach 90.
constexpr char kEan2[] = "5901234123464";
constexpr char kEan3[] = "5901234123471";

// Builds a feed product with a fixed price and dimensions and a name derived from the id, so that
// "W3" is expected as "Product W3" in the logs. Category, manufacturer, description and pictures
// stay unset until a test fills them in.
engine::StandardProduct product(std::string id, std::string sku, std::string ean,
                                std::int64_t stock = 0) {
  engine::StandardProduct p;
  p.wholesaler_product_id = std::move(id);
  p.sku = std::move(sku);
  p.ean = std::move(ean);
  p.name = "Product " + p.wholesaler_product_id;
  p.price = 9.5;
  p.stock = stock;
  p.width = 1;
  p.height = 2;
  p.depth = 3;
  return p;
}

// Sets just the shop id and the pictures; a test adds the EAN, measures or manufacturer it wants
// written.
engine::UpdateAttributesProduct attributes(std::int64_t id, std::vector<std::string> images = {}) {
  engine::UpdateAttributesProduct record;
  record.product_id = id;
  record.image_urls = std::move(images);
  return record;
}

// Matches by prefix because request lines end in variable queries and log lines end in answer
// texts. A short prefix also counts longer paths: "POST /api/images/" covers the pictures of every
// product.
std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.starts_with(prefix); }));
}

// The order of the fields matters: log_ is built from sink_, and adapter_ keeps a reference to
// log_, so log_ must be constructed before the adapter and destroyed after it.
class PrestaShopAdapterTest : public ::testing::Test {
 protected:
  // Packs the settings the way the adapter receives them, as JSON text: the fake's address and key
  // go in the platform's config, and a test's overrides go in the integration's config.
  engine::IntegrationSyncData sync_data(
      std::vector<engine::StandardProduct> products,
      const nlohmann::json& integration_config = nlohmann::json::object()) {
    engine::IntegrationSyncData data;
    data.platform.id = 1;
    data.platform.type = "prestashop";
    data.platform.config = shop_.settings().dump();
    data.integration.config = integration_config.dump();
    data.standard_products = std::move(products);
    return data;
  }

  // Runs one sync on the shared adapter and unwraps both layers of the result. On an error it
  // records a failure and returns an empty result, so the calling test goes on to its own checks
  // instead of dereferencing nothing.
  engine::SyncResult sync(std::vector<engine::StandardProduct> products,
                          const engine::StopTest& stop = nullptr,
                          const nlohmann::json& integration_config = nlohmann::json::object()) {
    auto result = adapter_.sync_products(sync_data(std::move(products), integration_config),
                                         *catalogue_.db, stop);
    if (!result) ADD_FAILURE() << result.error().message();
    if (!result || !result->has_value()) return {};
    return **result;
  }

  std::vector<std::string> log_lines() const { return sink_->messages(); }
  template <typename Fn>
  auto in_shop(Fn&& fn) {
    // Passes on whatever the callback returns, so a test can either assert inside the callback or
    // copy a value out of the shop and look at it afterwards.
    return shop_.with_shop(std::forward<Fn>(fn));
  }

  FakeWebservice shop_;
  catalogue::testing::TempCatalogue catalogue_;
  // Shared between the log that writes to it and the test that reads it back through log_lines().
  std::shared_ptr<common::MemorySink> sink_ = std::make_shared<common::MemorySink>();
  common::ProcessLog log_{{sink_}};
  PrestaShopAdapter adapter_{"", log_};
};

// Walks one or two products through each route of a sync and pins the exact requests in their
// order. An extra, missing or reordered request therefore fails the case even when the counts are
// right.
TEST_F(PrestaShopAdapterTest, SyncPaths) {
  struct Case {
    std::string name;
    std::function<void(FakeWebservice&)> arrange;
    std::vector<engine::StandardProduct> products;
    int created, updated, failed;
    std::vector<std::string> platform_ids;
    std::vector<std::string> requests;
    std::vector<std::string> log_lines;    // each must be written
    // Defaults to empty, so that a case without failing products can leave it out and still have
    // the absence of errors checked.
    std::vector<std::string> errors = {};  // "<wholesaler id>: <message>"
  };
  const std::string search_ean1 = std::string("GET /api/products?filter[ean13]=[") + kEan1 + "]";
  const std::string schema = "GET /api/products?schema=synopsis";
  // The lookup is narrowed to attribute 0 of the product and must match to the letter, since
  // request lines are compared whole.
  const auto stock_lookup = [](int id) {
    return fmt::format(
        "GET "
        "/api/"
        "stock_availables?filter[id_product]=[{}]&filter[id_product_attribute]=[0]&display=full",
        id);
  };
  // Makes the search by EAN break rather than find nothing, which is the situation that earns a
  // warning before the adapter falls back to the reference. Returning nullopt leaves a request to
  // the fake's normal handling.
  const auto fail_ean_search = [](FakeWebservice& shop) {
    shop.add_product(8, "S2", "");
    shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
      if (r.target.find("filter[ean13]") != std::string::npos) return Canned{500, "boom"};
      return std::nullopt;
    });
  };
  // In the first case the planted product has reference "other", so only the EAN can match it, and
  // the search by reference is skipped. Its stock of 4 is then written to stock row 1, because
  // stock rows have ids of their own. In the second case the stock already matches, so the row is
  // read but no PUT follows.
  const Case cases[] = {
      {"found by EAN, stock set on its row",
       [](FakeWebservice& shop) { shop.add_product(7, "other", kEan1); },
       {product("W1", "S1", kEan1, 4)},
       0,
       1,
       0,
       {"7"},
       {search_ean1, "GET /api/products/7", schema, "PUT /api/products/7", stock_lookup(7),
        "PUT /api/stock_availables/1"},
       {std::string("✅ Found existing product by EAN ") + kEan1 + " (ID: 7)",
        "✅ Updated product W1 (ID: 7)", "📦 Stock of product 7 set to 4"}},
      {"found by reference after an EAN failure; stock already right",
       fail_ean_search,
       {product("W2", "S2", kEan2)},
       0,
       1,
       0,
       {"8"},
       {std::string("GET /api/products?filter[ean13]=[") + kEan2 + "]",
        "GET /api/products?filter[reference]=[S2]", "GET /api/products/8", schema,
        "PUT /api/products/8", stock_lookup(8)},
       {std::string("⚠️  Search by EAN failed for W2: search failed: API returned status 500: "
                    "boom, trying by SKU"),
        "✅ Found existing product by SKU S2 (ID: 8)", "✅ Updated product W2 (ID: 8)"}},
      {"created with stock 5",
       [](FakeWebservice&) {},
       {product("W3", "S3", kEan3, 5)},
       1,
       0,
       0,
       {"100"},
       {std::string("GET /api/products?filter[ean13]=[") + kEan3 + "]",
        "GET /api/products?filter[reference]=[S3]", schema, "POST /api/products", stock_lookup(100),
        "PUT /api/stock_availables/1"},
       {"⚠️  Search by SKU failed for W3: product not found",
        std::string("📤 Sending CREATE request for product: W3 (SKU: S3, EAN: ") + kEan3 + ")",
        "🔍 Parsed XML - Product ID: 100", "📦 Stock of product 100 set to 5",
        "✅ Created product W3 (ID: 100, Name: Product W3)"}},
      {"created with stock 0, no SKU: no stock request and no warning",
       [](FakeWebservice&) {},
       {product("W4", "", kEan1)},
       1,
       0,
       0,
       {"100"},
       {search_ean1, schema, "POST /api/products"},
       {"✅ Created product W4 (ID: 100, Name: Product W4)"}},
      {"stock lookup refused: only logged",
       [](FakeWebservice& shop) {
         // The product asks for a stock of 2 because a new product with stock 0 triggers no lookup
         // at all, and this refusal would never be met. The product still counts as created.
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.target.starts_with("/api/stock_availables")) return Canned{503, "maintenance"};
           return std::nullopt;
         });
       },
       {product("W6", "", "", 2)},
       1,
       0,
       0,
       {"100"},
       {schema, "POST /api/products", stock_lookup(100)},
       {"⚠️  Stock update failed for product 100: stock lookup failed: API returned status "
        "503: "
        "maintenance"}},
      {"create answer without id",
       [](FakeWebservice& shop) {
         // Without an id there is nothing to address the stock to, so no stock request follows
         // although 5 were asked for. The product counts as created under the id "unknown".
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.line() == "POST /api/products")
             return Canned{201,
                           "<prestashop><product><reference>S7</reference></product></prestashop>"};
           return std::nullopt;
         });
       },
       {product("W7", "S7", "", 5)},
       1,
       0,
       0,
       {"unknown"},
       {"GET /api/products?filter[reference]=[S7]", schema, "POST /api/products"},
       {"❌ CREATE succeeded but got invalid Product ID: 0"}},
      {"a failing product is counted and the run goes on",
       [](FakeWebservice& shop) {
         // The first product is found by reference and its PUT fails; the second must still be
         // created. The expected requests hold a single schema read, since both products belong to
         // the same run.
         shop.add_product(9, "S9", "");
         shop.set_interceptor([](const Received& r) -> std::optional<Canned> {
           if (r.line() == "PUT /api/products/9") return Canned{500, "<error/>"};
           return std::nullopt;
         });
       },
       {product("W8", "S9", ""), product("W9", "S10", "")},
       1,
       0,
       1,
       {"100"},
       {"GET /api/products?filter[reference]=[S9]", "GET /api/products/9", schema,
        "PUT /api/products/9", "GET /api/products?filter[reference]=[S10]", "POST /api/products"},
       {"❌ Failed to sync product W8: update failed: API returned status 500: <error/>",
        "✅ PrestaShopAdapter.SyncProducts: Sync completed - Created: 1, Updated: 0, Failed: 1"},
       {"W8: Sync failed: update failed: API returned status 500: <error/>"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh shop, sink and adapter per case make new ids start at 100 again and keep the request
    // and log lists free of earlier cases. The catalogue is the fixture's one and is shared by all
    // the cases.
    FakeWebservice shop;
    c.arrange(shop);
    auto sink = std::make_shared<common::MemorySink>();
    common::ProcessLog log({sink});
    PrestaShopAdapter adapter("", log);
    engine::IntegrationSyncData data;
    data.platform.config = shop.settings().dump();
    data.standard_products = c.products;

    auto synced = adapter.sync_products(data, *catalogue_.db, nullptr);
    // The result has two layers, an error or a value and then an optional; both are asserted
    // before the dereference below.
    ASSERT_TRUE(synced) << synced.error().message();
    ASSERT_TRUE(synced->has_value());
    const engine::SyncResult& result = **synced;

    // Holds for every case, the one with a failed product included: success says that the run went
    // through, while the failures are in the count and the error list.
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.created, c.created);
    EXPECT_EQ(result.updated, c.updated);
    EXPECT_EQ(result.failed, c.failed);
    EXPECT_EQ(result.mapped, 0);
    std::vector<std::string> ids;
    // A failed product leaves no entry here. In the last case W8 fails and the list is just
    // {"100"}, the id given to W9.
    for (const auto& info : result.products) ids.push_back(info.platform_product_id);
    EXPECT_EQ(ids, c.platform_ids);
    std::vector<std::string> errors;
    for (const auto& error : result.errors)
      errors.push_back(error.wholesaler_product_id + ": " + error.message);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(shop.request_lines(), c.requests);
    const auto lines = sink->messages();
    // Checks presence only; neither the order nor additional log lines matter here.
    for (const auto& line : c.log_lines) EXPECT_THAT(lines, Contains(line));
    // A product the shop merely lacks is looked for by reference without a warning.
    const bool ean_warning_expected =
        std::any_of(c.log_lines.begin(), c.log_lines.end(), [](const std::string& line) {
          return line.find("Search by EAN failed") != std::string::npos;
        });
    if (!ean_warning_expected) {
      EXPECT_THAT(lines, Not(Contains(HasSubstr("Search by EAN failed"))));
    }
    for (const auto& request : shop.requests()) {
      if (request.method == "PUT" || request.method == "POST") {
        EXPECT_EQ(request.header("Content-Type"), "application/xml") << request.line();
        // Every write must carry a full XML document with its declaration, not a fragment.
        EXPECT_THAT(request.body,
                    StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<prestashop"));
      }
    }
  }
}

// Follows two products through a creating run and an updating run on the same shop and catalogue.
// The second half depends on the first: it works only if the products are found again and their
// uploaded pictures are remembered.
TEST_F(PrestaShopAdapterTest, FirstRunCreatesVisibleProductsAndTheNextRunFollowsTheFeed) {
  engine::StandardProduct drill = product("W1", "SKU-1", kEan1, 5);
  drill.name = "Wiertarka udarowa 18V";
  // A category path is not a category id, so this product ends up in the default category 2, while
  // the hammer's "15" is used as it stands.
  drill.category = "Elektronarzędzia/Wiertarki";
  drill.manufacturer = "Bosch";
  // The meta description is derived from this text: the tags are dropped and the 3000 characters
  // are cut to 512.
  drill.description = "<p>" + std::string(3000, 'd') + "</p>";
  drill.image_urls = {shop_.serve_picture("drill-front.jpg"),
                      shop_.serve_picture("drill-side.jpg")};
  // "12345" is too short for an EAN, so the product is sent without one. On the second run it must
  // therefore be found by its reference.
  engine::StandardProduct hammer = product("W2", "SKU-2", "12345", 0);
  hammer.category = "15";
  hammer.manufacturer = "Bosch";
  // The same picture listed twice must be downloaded and uploaded once.
  hammer.image_urls = {shop_.serve_picture("hammer.jpg"), shop_.serve_picture("hammer.jpg")};

  const engine::SyncResult first = sync({drill, hammer});
  EXPECT_EQ(first.created, 2);
  EXPECT_EQ(first.failed, 0) << (first.errors.empty() ? "" : first.errors[0].message);

  in_shop([&](const FakeShop& shop) {
    EXPECT_THAT(shop.product_ids(), ElementsAre(100, 101));
    // Both products name Bosch, yet the shop gets one manufacturer, whose id 1 is then written
    // into the product.
    EXPECT_THAT(shop.manufacturers(), ElementsAre(::testing::Pair(1, "Bosch")));
    // Filed under a category, shown, with a friendly URL and a manufacturer id.
    EXPECT_THAT(shop.categories(100), ElementsAre("2"));
    EXPECT_EQ(shop.field(100, "id_category_default"), "2");
    EXPECT_EQ(shop.field(100, "state"), "1");
    EXPECT_EQ(shop.field(100, "link_rewrite"), "wiertarka-udarowa-18v");
    EXPECT_EQ(shop.field(100, "id_manufacturer"), "1");
    EXPECT_EQ(shop.field(100, "meta_description"), std::string(512, 'd'));
    EXPECT_THAT(shop.categories(101), ElementsAre("15"));
    EXPECT_EQ(shop.field(101, "ean13"), "");
    EXPECT_EQ(shop.quantity(100), 5);
    EXPECT_EQ(shop.quantity(101), 0);
    const auto pictures = shop.images(100);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].filename, "drill-front.jpg");
    // The first picture of a product without pictures becomes its cover; later ones must not take
    // that place.
    EXPECT_TRUE(pictures[0].cover);
    EXPECT_FALSE(pictures[1].cover);
    EXPECT_EQ(pictures[0].content_type, "image/jpeg");
    EXPECT_EQ(shop.images(101).size(), 1u);
  });
  EXPECT_THAT(log_lines(),
              Contains("⚠️  PrestaShopAdapter.SyncProducts: 1 products sent without their EAN: "
                       "not a valid EAN-8/EAN-13"));
  EXPECT_THAT(log_lines(),
              Contains("⚠️  PrestaShopAdapter.SyncProducts: 1 products filed under the default "
                       "category 2: their category is not a category ID"));
  // The schema is read once for the whole run, not once per product.
  EXPECT_EQ(count_starting(shop_.request_lines(), "GET /api/products?schema=synopsis"), 1u);
  EXPECT_EQ(count_starting(shop_.request_lines(), "POST /api/manufacturers"), 1u);
  // Stock is set on the stock_availables row and not by posting movements.
  EXPECT_EQ(count_starting(shop_.request_lines(), "POST /api/stock_movements"), 0u);
  // Pictures are fetched without the shop's key.
  for (const auto& request : shop_.requests()) {
    if (request.target.starts_with("/cdn/")) {
      EXPECT_EQ(request.header("Authorization"), "<absent>");
    }
  }
  // Two pictures of the drill and one of the hammer, whose duplicate is not fetched.
  EXPECT_EQ(shop_.picture_downloads(), 3u);

  // The next run: stock changed, one new picture.
  drill.stock = 2;
  drill.image_urls.push_back(shop_.serve_picture("drill-back.jpg"));
  hammer.stock = 7;
  // The fake's request list keeps growing, so its present length marks where the second run
  // begins.
  const auto before = shop_.request_lines().size();
  const engine::SyncResult second = sync({drill, hammer});
  EXPECT_EQ(second.created, 0);
  EXPECT_EQ(second.updated, 2);
  const auto all = shop_.request_lines();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  EXPECT_EQ(count_starting(lines, "POST /api/products"), 0u);
  EXPECT_THAT(lines, Contains("POST /api/images/products/100"));
  // Only the new address is uploaded, and the total of downloads rises from 3 to 4. Known
  // addresses are recognised before the download, not after it.
  EXPECT_EQ(count_starting(lines, "POST /api/images/"), 1u);
  EXPECT_EQ(shop_.picture_downloads(), 4u);
  in_shop([&](const FakeShop& shop) {
    EXPECT_THAT(shop.product_ids(), ElementsAre(100, 101));
    EXPECT_EQ(shop.quantity(100), 2);
    EXPECT_EQ(shop.quantity(101), 7);
    EXPECT_EQ(shop.images(100).size(), 3u);
    EXPECT_EQ(shop.images(101).size(), 1u);
    EXPECT_THAT(shop.categories(100), ElementsAre("2"));
    EXPECT_EQ(shop.manufacturers().size(), 1u);
  });
}

// Protects what is already in the shop: an update changes the fields the feed supplies and hands
// the rest of the document back as it was read.
TEST_F(PrestaShopAdapterTest, AnUpdateKeepsWhatTheOwnerSet) {
  shop_.add_product(42, "S1", kEan1, 3);
  engine::StandardProduct changed = product("W1", "S1", kEan1, 3);
  changed.name = "Nowa nazwa";
  changed.price = 0;  // no price from the source: the shop's stays

  const engine::SyncResult result = sync({changed});
  EXPECT_EQ(result.updated, 1);
  in_shop([](const FakeShop& shop) {
    EXPECT_EQ(shop.field(42, "name"), "Nowa nazwa");
    // The feed product has no category, and the update must not move this one to the default
    // category 2.
    EXPECT_THAT(shop.categories(42), ElementsAre("2", "5"));
    EXPECT_EQ(shop.field(42, "id_category_default"), "5");
    // The name changes but the friendly URL does not follow it, so existing links to the product
    // keep working.
    EXPECT_EQ(shop.field(42, "link_rewrite"), "awesome-product");
    EXPECT_EQ(shop.field(42, "price"), "123.45");
    EXPECT_EQ(shop.field(42, "supplier_reference"), "ABCDEF");
    // These parts have no counterpart in the feed. They survive only because the update edits the
    // document it read instead of building a new one.
    EXPECT_THAT(shop.product_document(42),
                AllOf(HasSubstr("Nom du produit"), HasSubstr("<id_feature_value><![CDATA[21]]>")));
  });
  // The quantity was already right: the row is read, not written.
  EXPECT_EQ(count_starting(shop_.request_lines(), "PUT /api/stock_availables"), 0u);
}

// The fields and lengths written come from the schema the shop reports, so a field missing there
// must not be sent and a lower limit must be respected.
TEST_F(PrestaShopAdapterTest, WritesOnlyWhatThisShopVersionHasWithinItsLimits) {
  in_shop([](FakeShop& shop) {
    shop.drop_schema_field("state");
    shop.set_max_size("meta_title", 128);
  });
  engine::StandardProduct long_one = product("W1", "", "");
  long_one.name = "";
  std::string first_128;
  // Each repetition has 5 characters but takes 8 bytes in UTF-8, so a cut made by bytes would land
  // in the wrong place and could split a letter.
  for (int i = 0; i < 50; ++i) long_one.name += "Łódź ";  // 250 characters
  for (int i = 0; i < 25; ++i) first_128 += "Łódź ";
  // 25 repetitions give 125 characters and these three make 128. That is 205 bytes, which shows
  // that the limit counts characters.
  first_128 += "Łód";

  const engine::SyncResult result = sync({long_one});
  ASSERT_EQ(result.created, 1) << (result.errors.empty() ? "" : result.errors[0].message);
  in_shop([&](const FakeShop& shop) {
    EXPECT_FALSE(shop.has_field(100, "state"));
    EXPECT_EQ(shop.field(100, "name"), first_128);
    EXPECT_EQ(shop.field(100, "meta_title"), first_128);
  });
}

// An unreadable schema must not stop the sync; the adapter falls back to a fixed set of fields.
TEST_F(PrestaShopAdapterTest, AShopWithoutASchemaGetsTheDocumentedFields) {
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.target.ends_with("schema=synopsis"))
      return Canned{403, "<prestashop><errors/></prestashop>"};
    return std::nullopt;
  });
  const engine::SyncResult result = sync({product("W1", "", ""), product("W2", "", "")});
  EXPECT_EQ(result.created, 2);
  // One warning for two products: the failed read is remembered for the run instead of being
  // repeated per product.
  EXPECT_EQ(
      count_starting(log_lines(),
                     "⚠️  Could not read the shop's product schema, writing the documented "
                     "fields: API returned status 403"),
      1u);
}

// Pictures are recorded per address once the shop has accepted them, so a failed one is retried on
// the next run and a stored one is not sent again.
TEST_F(PrestaShopAdapterTest, PicturesThatFailAreTriedAgainOnTheNextRun) {
  engine::StandardProduct saw = product("W1", "S1", "");
  const std::string late = shop_.picture_url("late.jpg");  // not served yet
  saw.image_urls = {late, shop_.serve_picture("ok.jpg")};

  sync({saw});
  EXPECT_THAT(
      log_lines(),
      Contains("⚠️  Failed to upload image for product 100: download failed: status 404"));
  // The failed first picture does not keep the second from being uploaded.
  EXPECT_EQ(in_shop([](const FakeShop& shop) { return shop.images(100).size(); }), 1u);

  shop_.serve_picture("late.jpg");
  sync({saw});
  const auto pictures = in_shop([](const FakeShop& shop) { return shop.images(100); });
  ASSERT_EQ(pictures.size(), 2u);
  // late.jpg is first in the feed but arrives second. It is appended, and the cover stays with
  // ok.jpg, which was uploaded before it.
  EXPECT_EQ(pictures[1].filename, "late.jpg");
  EXPECT_FALSE(pictures[1].cover);

  // A download that is no picture is refused by the shop and not recorded.
  saw.image_urls = {shop_.serve_picture("page.jpg")};
  // The download itself succeeds with status 200, so this failure shows up only when the shop
  // refuses the upload.
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.target == "/cdn/page.jpg") return Canned{200, "<html>not found</html>"};
    return std::nullopt;
  });
  sync({saw});
  sync({saw});
  // The total over four runs: ok.jpg in the first, late.jpg in the second, and page.jpg once in
  // each of the last two. The 404 of the first run never got as far as an upload.
  EXPECT_EQ(count_starting(shop_.request_lines(), "POST /api/images/products/100"), 4u);
  EXPECT_EQ(count_starting(log_lines(),
                           "⚠️  Failed to upload image for product 100: upload failed: API "
                           "returned status 400"),
            2u);
}

// Two products share a manufacturer the shop will not take. Both are created without it, and the
// refusal is remembered so that the second product costs no further requests.
TEST_F(PrestaShopAdapterTest, AManufacturerTheShopRefusesIsLeftOutOncePerRun) {
  const std::string long_name(70, 'M');  // the shop takes 64 characters
  engine::StandardProduct first = product("W1", "", "");
  first.manufacturer = long_name;
  engine::StandardProduct second = product("W2", "", "");
  second.manufacturer = long_name;

  const engine::SyncResult result = sync({first, second});
  EXPECT_EQ(result.created, 2);
  EXPECT_EQ(count_starting(shop_.request_lines(), "GET /api/manufacturers"), 1u);
  EXPECT_EQ(count_starting(shop_.request_lines(), "POST /api/manufacturers"), 1u);
  EXPECT_EQ(count_starting(log_lines(), "⚠️  Manufacturer " + long_name +
                                            " left out: create failed: API "
                                            "returned status 400"),
            1u);
  in_shop([](const FakeShop& shop) {
    // The field is absent from the stored product altogether, rather than present with an empty or
    // zero id.
    EXPECT_FALSE(shop.has_field(100, "id_manufacturer"));
    EXPECT_FALSE(shop.has_field(101, "id_manufacturer"));
  });
}

// The stop test is asked before each chunk, so a stop never cuts a chunk short, and the products
// already sent are still reported.
TEST_F(PrestaShopAdapterTest, StopsBetweenChunks) {
  std::vector<engine::StandardProduct> products;
  for (int i = 0; i < 25; ++i) products.push_back(product(fmt::format("W{}", i), "", ""));
  std::atomic<int> asked{0};
  // The first call sees 0 and lets the chunk run; the second sees 1 and stops. With 25 products
  // that leaves exactly one chunk done.
  const engine::StopTest stop_after_first_chunk = [&asked] { return asked++ >= 1; };

  // The integration's chunkSize overrides the platform's.
  engine::IntegrationSyncData data = sync_data(products, {{"chunkSize", 10}});
  nlohmann::json platform = shop_.settings();
  // Set to a different size on purpose: if the platform's value won, 3 products would be created
  // instead of 10.
  platform["chunkSize"] = 3;
  data.platform.config = platform.dump();
  auto synced = adapter_.sync_products(data, *catalogue_.db, stop_after_first_chunk);

  ASSERT_TRUE(synced) << synced.error().message();
  EXPECT_EQ((*synced)->created, 10);
  EXPECT_EQ(count_starting(shop_.request_lines(), "POST /api/products"), 10u);
  EXPECT_THAT(log_lines(), Contains("PrestaShopAdapter: Stop signal received after 10 products"));
  // The closing summary is written after a stop as well and is the last line of the run.
  EXPECT_EQ(
      log_lines().back(),
      "✅ PrestaShopAdapter.SyncProducts: Sync completed - Created: 10, Updated: 0, Failed: 0");

  // A stop before anything ran: nothing is sent.
  const auto sent = shop_.request_count();
  const auto none = sync(products, [] { return true; });
  EXPECT_EQ(none.created, 0);
  // Not even the schema or a search is requested when the stop comes before the first chunk.
  EXPECT_EQ(shop_.request_count(), sent);
  EXPECT_THAT(log_lines(), Contains("PrestaShopAdapter: Stop signal received after 0 products"));
}

// Sends a bad product followed by a good one. Whatever the answer to the first create looks like,
// the damage must stay with that product.
TEST_F(PrestaShopAdapterTest, BadCreateAnswersFailOnlyTheirProduct) {
  struct Case {
    std::string name;
    Canned answer;
    std::string want;  // the product's outcome: its platform id, or the start of its error
  };
  // Opens 100000 elements and closes none, so a parser that recursed without a bound would exhaust
  // the stack. It has to come back as an ordinary syntax error.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<product>";
  // 8 << 20 makes a description of 8 MiB, and the id 55 in front of it must still be read.
  const std::string huge = "<prestashop><product><id>55</id><description>" +
                           std::string(8 << 20, 'h') + "</description></product></prestashop>";
  // The id is taken from a product directly under the root, whatever the root is called: <answer>
  // yields 6, while an id one level deeper is not found and gives "unknown". Text such as "12abc"
  // is an error and is not read as 12, and -3 counts as no id.
  const Case cases[] = {
      {"not XML",
       {201, "<html><body>Fatal error"},
       "Sync failed: parse response failed: XML syntax error"},
      {"JSON",
       {201, R"({"product":{"id":5}})"},
       "Sync failed: parse response failed: XML syntax error"},
      {"empty",
       {201, ""},
       "Sync failed: parse response failed: XML syntax error at offset 0: No document element "
       "found"},
      {"id nested one level deeper",
       {201, "<prestashop><product><product><id>5</id></product></product></prestashop>"},
       "unknown"},
      {"id under another root", {201, "<answer><product><id>6</id></product></answer>"}, "6"},
      {"deep nesting",
       {201, "<prestashop>" + deep},
       "Sync failed: parse response failed: XML syntax error"},
      {"id not a number",
       {201, "<prestashop><product><id>12abc</id></product></prestashop>"},
       "Sync failed: parse response failed: invalid id \"12abc\""},
      {"negative id", {201, "<prestashop><product><id>-3</id></product></prestashop>"}, "unknown"},
      {"huge answer", {201, huge}, "55"},
      {"refused",
       {422, "<prestashop><errors/></prestashop>"},
       "Sync failed: create failed: API returned status 422: <prestashop><errors/></prestashop>"},
      {"connection cut", {.status = 201, .cut = true}, "Sync failed: create failed: Post \""},
  };
  // Counted on the fake's threads; one counter for every case, so that a
  // case's reset is never a plain write over the previous case's counting.
  std::atomic<int> posts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's log_ was built with the previous sink, so each case needs its own log and
    // adapter to write to the new one, which log_lines() would then read too.
    sink_ = std::make_shared<common::MemorySink>();
    common::ProcessLog log({sink_});
    PrestaShopAdapter adapter("", log);
    posts = 0;
    shop_.set_interceptor([&](const Received& r) -> std::optional<Canned> {
      // The counter moves only for product creations, because the comparison on its left is
      // evaluated first. The first creation of a case gets the prepared answer and the second is
      // handled normally.
      if (r.line() == "POST /api/products" && posts++ == 0) return c.answer;
      if (r.target.starts_with("/api/stock_availables") || r.target.starts_with("/api/images")) {
        return Canned{404, "<prestashop/>"};
      }
      return std::nullopt;
    });
    auto synced = adapter.sync_products(
        sync_data({product("BAD", "", ""), product("GOOD", "", "")}), *catalogue_.db, nullptr);
    ASSERT_TRUE(synced);
    const engine::SyncResult& result = **synced;

    // The product after the bad answer is still created.
    ASSERT_FALSE(result.products.empty());
    EXPECT_EQ(result.products.back().wholesaler_product_id, "GOOD");
    // The start of the expected text also tells which outcome is meant: an error message, or a
    // platform id of a product that counts as created.
    if (c.want.starts_with("Sync failed")) {
      EXPECT_EQ(result.failed, 1);
      ASSERT_EQ(result.errors.size(), 1u);
      EXPECT_EQ(result.errors[0].wholesaler_product_id, "BAD");
      EXPECT_THAT(result.errors[0].message, StartsWith(c.want));
      // Error messages quote the shop's answer and must stay short however long that answer is.
      EXPECT_LT(result.errors[0].message.size(), 300u);
    } else {
      EXPECT_EQ(result.failed, 0);
      // BAD comes first in the feed, so when it did not fail it is the first entry, ahead of GOOD.
      EXPECT_EQ(result.products.front().platform_product_id, c.want);
    }
    for (const auto& line : sink_->messages()) {
      if (line.starts_with("📥 CREATE Response")) {
        // The answer is logged shortened; otherwise the 8 MiB case would put all of it into one
        // line.
        EXPECT_LE(line.size(), 600u);
      }
    }
  }
}

// Covers three records: a complete one, one the shop does not know, and one with an unusable EAN
// and a missing picture.
TEST_F(PrestaShopAdapterTest, UpdatesAttributesAndPicturesInXml) {
  shop_.add_product(7, "", "");
  shop_.add_product(9, "", "");
  std::vector<engine::UpdateAttributesProduct> records = {
      attributes(7, {shop_.serve_picture("1.jpg"), shop_.serve_picture("2.jpg")}),
      attributes(404, {shop_.serve_picture("never.jpg")}),
      attributes(9, {shop_.picture_url("missing.jpg")})};
  records[0].ean = kEan1;
  records[0].height = 2;
  records[0].depth = 3;
  records[0].weight = 1.5;
  records[0].manufacturer = "Bosch & Co";
  records[2].ean = "not an EAN";

  const auto status = adapter_.update_products_attributes(shop_.settings(), records);

  ASSERT_FALSE(status);
  // Only the unknown product 404 counts as an error. The missing picture of product 9 is logged,
  // but the product still counts as a success.
  EXPECT_EQ(status.error().message(), "completed with 1 errors");
  // The order is exact. The manufacturer is looked up and created before the PUT that needs its
  // id, with the space and ampersand of its name encoded in the query. The schema is read once and
  // reused for product 9. Product 404 ends at its first GET, so never.jpg is not downloaded.
  EXPECT_THAT(
      shop_.request_lines(),
      ElementsAre("GET /api/products/7", "GET /api/manufacturers?filter[name]=[Bosch+%26+Co]",
                  "POST /api/manufacturers", "GET /api/products?schema=synopsis",
                  "PUT /api/products/7", "GET /cdn/1.jpg", "POST /api/images/products/7",
                  "GET /cdn/2.jpg", "POST /api/images/products/7", "GET /api/products/404",
                  "GET /api/products/9", "PUT /api/products/9", "GET /cdn/missing.jpg"));
  in_shop([](const FakeShop& shop) {
    EXPECT_EQ(shop.field(7, "ean13"), kEan1);
    // Measures are written with two decimals: 2 becomes "2.00" and 1.5 becomes "1.50".
    EXPECT_EQ(shop.field(7, "height"), "2.00");
    EXPECT_EQ(shop.field(7, "weight"), "1.50");
    EXPECT_EQ(shop.field(7, "id_manufacturer"), "1");
    EXPECT_THAT(shop.manufacturers(), ElementsAre(::testing::Pair(1, "Bosch & Co")));
    EXPECT_THAT(shop.categories(7), ElementsAre("2", "5"));
    EXPECT_EQ(shop.images(7).size(), 2u);
    // An EAN that is not valid leaves the shop's one.
    EXPECT_EQ(shop.field(9, "ean13"), "");
  });
  const auto lines = log_lines();
  EXPECT_EQ(lines.front(), "📝 PrestaShopAdapter.UpdateProductsAttributes: Updating 3 products");
  EXPECT_THAT(lines, Contains("✅ Updated attributes for product 7"));
  EXPECT_THAT(lines,
              Contains(StartsWith(
                  "❌ Failed to update attributes for product 404: API returned status 404: ")));
  EXPECT_THAT(
      lines, Contains("⚠️  Failed to upload image for product 9: download failed: status 404"));
  EXPECT_EQ(lines.back(),
            "✅ PrestaShopAdapter.UpdateProductsAttributes: Completed - Success: 2, Errors: 1");
}

// Each EAN meets a different answer: two hits, none, an error status, XML where JSON was asked
// for, and a JSON list with odd entries. The EANs here are searched as given, without a validity
// check.
TEST_F(PrestaShopAdapterTest, SearchesByEanInJsonAnswers) {
  shop_.add_product(7, "", "E1");
  shop_.add_product(8, "", "E1");
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    if (r.target.find("=[E3]") != std::string::npos) return Canned{500, "down"};
    if (r.target.find("=[E4]") != std::string::npos)
      return Canned{200, "<prestashop><products/></prestashop>"};
    if (r.target.find("=[E5]") != std::string::npos) {
      // Entry by entry: the id 12.0 becomes "12" and the bare 3 among its stocks is dropped, the
      // string "x" is skipped, "A7" is kept as text, and the empty object yields the id "<nil>".
      // Four entries thus give three results.
      return Canned{200,
                    R"({"products":[{"id":12.0,"stocks":[{"quantity":1},3]},"x",{"id":"A7"},{}]})"};
    }
    return std::nullopt;
  });

  auto found = adapter_.search_products_by_ean(shop_.settings(), {"E1", "E2", "E3", "E4", "E5"});

  ASSERT_TRUE(found) << found.error().message();
  // The map is ordered by key, so the matcher can rely on E1 coming before E5. E2 had no hits, E3
  // failed and E4 was not JSON; none of them gets an empty entry.
  ASSERT_THAT(*found, ElementsAre(::testing::Key("E1"), ::testing::Key("E5")));
  const auto& e1 = found->at("E1");
  ASSERT_EQ(e1.size(), 2u);
  EXPECT_EQ(e1[0].product_id, "7");
  EXPECT_EQ(e1[1].product_id, "8");
  EXPECT_THAT(e1[0].prices, IsEmpty());
  const auto& e5 = found->at("E5");
  ASSERT_EQ(e5.size(), 3u);
  EXPECT_EQ(e5[0].product_id, "12");
  EXPECT_THAT(e5[0].quantities, ElementsAre(nlohmann::json{{"quantity", 1}}));
  EXPECT_EQ(e5[1].product_id, "A7");
  EXPECT_EQ(e5[2].product_id, "<nil>");
  // The shop answers JSON only when the query asks for it.
  for (const auto& line : shop_.request_lines())
    EXPECT_THAT(line, HasSubstr("&output_format=JSON")) << line;
  // The complete log: the failed search for E3 is warned about, while the unusable answer for E4
  // leaves no trace.
  EXPECT_THAT(log_lines(),
              ElementsAre("🔍 PrestaShopAdapter.SearchProductsByEan: Searching for 5 EANs",
                          "⚠️  Search error for EAN E3: API returned status 500: down",
                          "✅ PrestaShopAdapter.SearchProductsByEan: Found 2 EANs with results"));
}

// All three entry points must refuse incomplete settings with the same message. A value of the
// wrong type, such as the number 7 as the address, is treated like a missing one.
TEST_F(PrestaShopAdapterTest, MissingSettingsFailBeforeAnyRequest) {
  struct Case {
    nlohmann::json settings;
    std::string want;
  };
  const Case cases[] = {
      {{{"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", 7}, {"apiKey", "K"}}, "missing or invalid 'baseUrl' in config"},
      {{{"baseUrl", shop_.base_url()}}, "missing or invalid 'apiKey' in config"},
      {{{"baseUrl", shop_.base_url()}, {"apiKey", ""}}, "missing or invalid 'apiKey' in config"},
  };
  for (const auto& c : cases) {
    engine::IntegrationSyncData data;
    data.platform.config = c.settings.dump();
    data.standard_products = {product("W1", "S1", "E1")};
    auto synced = adapter_.sync_products(data, *catalogue_.db, nullptr);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().message(), c.want);
    auto found = adapter_.search_products_by_ean(c.settings, {"E1"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), c.want);
    auto updated = adapter_.update_products_attributes(c.settings, {attributes(1)});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), c.want);
  }
  // The address in some of these settings is real and reachable, so an empty list proves that the
  // check comes before the first request.
  EXPECT_THAT(shop_.requests(), IsEmpty());

  // The key lives in the integration's config here.
  engine::IntegrationSyncData data = sync_data({});
  // The address comes from the platform and the key from the integration, so the check must look
  // at both configs combined. There are no products, as only the acceptance of the settings
  // matters.
  data.platform.config = nlohmann::json{{"baseUrl", shop_.base_url()}}.dump();
  data.integration.config = nlohmann::json{{"apiKey", FakeWebservice::kKey}}.dump();
  EXPECT_TRUE(adapter_.sync_products(data, *catalogue_.db, nullptr));
}

// Provokes failures through all three entry points, because error texts that quote a request or an
// answer are where the key could slip into a log line.
TEST_F(PrestaShopAdapterTest, TheKeyNeverReachesTheLog) {
  shop_.set_interceptor([](const Received& r) -> std::optional<Canned> {
    // A cut connection produces the HTTP client's own error text, and the status 500 below
    // produces one built from the shop's answer; both kinds end up in the log.
    if (r.method == "POST") return Canned{.status = 201, .cut = true};
    return Canned{500, "failure"};
  });
  sync({product("W1", "S1", "E1", 5)});
  ASSERT_FALSE(adapter_.update_products_attributes(shop_.settings(), {attributes(1)}));
  // A search succeeds as a whole even though its one EAN failed; that failure is only logged.
  ASSERT_TRUE(adapter_.search_products_by_ean(shop_.settings(), {"E1"}));
  // Without this the next check would also pass on an empty log and prove nothing.
  ASSERT_FALSE(log_lines().empty());
  EXPECT_THAT(log_lines(), Not(Contains(HasSubstr(FakeWebservice::kKey))));
}

}  // namespace
}  // namespace kestrova::shops
