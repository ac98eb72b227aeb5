// The fake webservice refuses what a real shop refuses; the adapter's tests
// rely on it.

#include "shops/prestashop/testing/fake_webservice.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/http_client.h"

namespace kestrova::shops::prestashop::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class FakeWebserviceTest : public ::testing::Test {
 protected:
  common::HttpResponse send(const std::string& method, const std::string& path,
                            std::string body = "", std::string content_type = "application/xml") {
    common::HttpRequest request{
        .method = method,
        .url = shop_.base_url() + path,
        .headers = {{"Content-Type", std::move(content_type)}},
        .body = std::move(body),
        .basic_auth = common::BasicAuth{.user = FakeWebservice::kKey, .password = ""}};
    auto response = client_.send(request);
    EXPECT_TRUE(response) << response.error().message();
    return response.value_or(common::HttpResponse{});
  }

  FakeWebservice shop_;
  common::HttpClient client_{{.timeout = std::chrono::seconds(5)}};
};

std::string product_document(const std::string& fields) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><prestashop><product>" + fields +
         "</product></prestashop>";
}

constexpr char kValid[] =
    "<price>1.00</price><name><language id=\"1\">Saw</language></name>"
    "<link_rewrite><language id=\"1\">saw</language></link_rewrite>";

TEST_F(FakeWebserviceTest, RefusesWhatARealShopRefuses) {
  struct Case {
    std::string name;
    std::string method, path, body;
    int status;
    std::string message;
  };
  const std::string long_name =
      "<name><language id=\"1\">" + std::string(129, 'n') + "</language></name>";
  const Case cases[] = {
      {"stock movements are read-only", "POST", "/api/stock_movements",
       "<prestashop><stock_movement><id_product>1</id_product></stock_movement></prestashop>", 405,
       "Method POST is not valid"},
      {"JSON input", "POST", "/api/products", R"({"product":{"name":"Saw"}})", 400,
       "XML error : String could not be parsed as XML"},
      {"no friendly URL", "POST", "/api/products",
       product_document("<price>1</price><name><language id=\"1\">Saw</language></name>"), 400,
       "Property Product->link_rewrite is empty."},
      {"name over 128 characters", "POST", "/api/products",
       product_document(std::string("<price>1</price>") + long_name +
                        "<link_rewrite><language id=\"1\">saw</language></link_rewrite>"),
       400, "Property Product->name length (129) must be lower than 128."},
      {"ean13 with a letter", "POST", "/api/products",
       product_document(std::string(kValid) + "<ean13>59012341234A7</ean13>"), 400,
       "Property Product->ean13 is not valid."},
      {"read-only field", "POST", "/api/products",
       product_document(std::string(kValid) + "<manufacturer_name>Acme</manufacturer_name>"), 400,
       "parameter \"manufacturer_name\" not writable"},
      {"no price on creation", "POST", "/api/products",
       product_document("<name><language id=\"1\">Saw</language></name>"
                        "<link_rewrite><language id=\"1\">saw</language></link_rewrite>"),
       400, "Property Product->price is empty."},
      {"a picture that is no form upload", "POST", "/api/images/products/7", "<image/>", 400,
       "Please set an \"image\" parameter"},
      {"a stock row without its required fields", "PUT", "/api/stock_availables/1",
       "<prestashop><stock_available><id>1</id><quantity>4</quantity></stock_available></"
       "prestashop>",
       400, "Property StockAvailable->id_product is empty."},
  };
  shop_.add_product(7, "R7", "");
  for (const auto& c : cases) {
    const common::HttpResponse answer = send(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_THAT(answer.body, AllOf(HasSubstr("<errors>"), HasSubstr(c.message))) << c.name;
  }
  EXPECT_EQ(send("POST", "/api/products", product_document(kValid)).status, 201);
}

TEST_F(FakeWebserviceTest, AnswersListsAsTheDocumentationShows) {
  shop_.add_product(7, "R7", "5901234123457");
  const common::HttpResponse xml = send("GET", "/api/products?filter[reference]=[r7]");
  EXPECT_THAT(xml.body, HasSubstr("<products><product id=\"7\" xlink:href=\"" + shop_.base_url() +
                                  "/api/products/7\"/></products>"));
  EXPECT_THAT(send("GET", "/api/products?filter[ean13]=[5901234123457]&display=[id]").body,
              HasSubstr("<product><id><![CDATA[7]]></id></product>"));
  // The Accept header does not choose the format; the query does.
  common::HttpRequest with_accept{.url = shop_.base_url() + "/api/products?filter[reference]=[R7]",
                                  .headers = {{"Accept", "application/json"}},
                                  .basic_auth = common::BasicAuth{.user = FakeWebservice::kKey}};
  EXPECT_THAT(client_.send(with_accept)->body, StartsWith("<?xml"));
  EXPECT_EQ(send("GET", "/api/products?filter[reference]=[R7]&output_format=JSON").body,
            R"({"products":[{"id":7}]})");
  EXPECT_EQ(send("GET", "/api/products?filter[reference]=[R8]&output_format=JSON").body, "[]");
}

TEST_F(FakeWebserviceTest, APartialPutBlanksWhatItLeavesOut) {
  shop_.add_product(7, "R7", "");
  const common::HttpResponse answer =
      send("PUT", "/api/products/7", product_document(std::string("<id>7</id>") + kValid));
  EXPECT_EQ(answer.status, 200) << answer.body;
  shop_.with_shop([](const FakeShop& shop) {
    EXPECT_THAT(shop.categories(7), IsEmpty());
    EXPECT_EQ(shop.field(7, "reference"), "");
  });
  // The full document the shop sends back keeps them; with its read-only
  // fields it is refused.
  shop_.add_product(8, "R8", "");
  const std::string full = send("GET", "/api/products/8").body;
  EXPECT_THAT(send("PUT", "/api/products/8", full).body, HasSubstr("not writable"));
  shop_.with_shop(
      [](const FakeShop& shop) { EXPECT_THAT(shop.categories(8), ElementsAre("2", "5")); });
}

}  // namespace
}  // namespace kestrova::shops::prestashop::testing
