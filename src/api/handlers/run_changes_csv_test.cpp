/*
 * Checks the exact text of the CSV header and rows in both languages. Each test walks a table of
 * cases and compares whole strings, so separators, quoting, line ends and empty trailing fields
 * are covered together. The writers are called directly on records built in place, so no catalogue
 * is needed.
 */
#include "api/handlers/run_changes_csv.h"

#include <gtest/gtest.h>

namespace kestrova::api::handlers {
namespace {

using catalogue::ChangeKind;
using catalogue::RunChange;

TEST(RunChangesCsvTest, StartsWithTheMarkAndTheHeaderInTheLanguage) {
  const struct {
    ReportLanguage language;
    std::string start;
  } cases[] = {
      {ReportLanguage::kPolish,
       "\xEF\xBB\xBFId produktu;Id w sklepie;Nazwa;SKU;EAN;Zmiana;Stara cena;Nowa cena;"
       "Stary stan;Nowy stan;Błąd\r\n"},
      {ReportLanguage::kEnglish,
       "\xEF\xBB\xBFProduct id;Shop product id;Name;SKU;EAN;Change;Old price;New price;"
       "Old stock;New stock;Error\r\n"},
  };
  for (const auto& c : cases) {
    // A new string for each case, because the writers append to what is already there.
    std::string out;
    write_changes_csv_start(out, c.language);
    EXPECT_EQ(out, c.start);
  }
  EXPECT_EQ(parse_report_language("pl"), ReportLanguage::kPolish);
  EXPECT_EQ(parse_report_language("en"), ReportLanguage::kEnglish);
  // The match is exact: upper case is refused, and empty text gives nullopt, not the default
  // language. The default is chosen by the download handler before it parses anything.
  EXPECT_EQ(parse_report_language("EN"), std::nullopt);
  EXPECT_EQ(parse_report_language(""), std::nullopt);
}

TEST(RunChangesCsvTest, WritesARowPerChangeWithTheKindAndNumbersOfTheLanguage) {
  // The name holds a semicolon and quotes, so the field is quoted and its inner quotes are
  // doubled. The SKU begins with a minus sign and gets a leading apostrophe. The price 13.0 comes
  // out as 13, and a stock of 0 stays 0, unlike an absent one.
  const RunChange priced{.product_id = 7,
                         .shop_product_id = "1001",
                         .name = "Młotek; \"Pro\"",
                         .sku = "-SKU",
                         .ean = "5901234123457",
                         .kind = ChangeKind::kPriceStock,
                         .old_price = 12.5,
                         .new_price = 13.0,
                         .old_stock = 3,
                         .new_stock = 0};
  // Leaves most optional members unset to show them as empty fields. The name begins with an
  // equals sign, so it gets the apostrophe inside its quotes, and the line break in the error is
  // kept within a quoted field.
  const RunChange failed{.product_id = 8,
                         .name = "=HYPERLINK(\"x\")",
                         .kind = ChangeKind::kFailed,
                         .new_price = 0.99,
                         .error = "shop said:\nno"};
  const struct {
    ReportLanguage language;
    std::string rows;
  } cases[] = {
      {ReportLanguage::kPolish,
       "7;1001;\"Młotek; \"\"Pro\"\"\";'-SKU;5901234123457;cena i stan;12,5;13;3;0;\r\n"
       "8;;\"'=HYPERLINK(\"\"x\"\")\";;;błąd;;0,99;;;\"shop said:\nno\"\r\n"},
      {ReportLanguage::kEnglish,
       "7;1001;\"Młotek; \"\"Pro\"\"\";'-SKU;5901234123457;price and stock;12.5;13;3;0;\r\n"
       "8;;\"'=HYPERLINK(\"\"x\"\")\";;;failed;;0.99;;;\"shop said:\nno\"\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_changes_csv_row(out, priced, c.language);
    // Goes into the same string as the row before, which shows that each row ends itself.
    write_changes_csv_row(out, failed, c.language);
    EXPECT_EQ(out, c.rows);
  }

  const struct {
    ChangeKind kind;
    std::string polish;
    std::string english;
  } kinds[] = {
      {ChangeKind::kCreated, "utworzony", "created"},
      {ChangeKind::kPrice, "cena", "price"},
      {ChangeKind::kStock, "stan", "stock"},
      {ChangeKind::kPriceStock, "cena i stan", "price and stock"},
      {ChangeKind::kZeroed, "wyzerowany", "zeroed"},
      {ChangeKind::kFailed, "błąd", "failed"},
  };
  for (const auto& k : kinds) {
    std::string polish;
    std::string english;
    // With only the kind set, the row is the product id 0, four empty texts, the kind word and
    // five empty fields: ten semicolons for eleven columns.
    write_changes_csv_row(polish, {.kind = k.kind}, ReportLanguage::kPolish);
    write_changes_csv_row(english, {.kind = k.kind}, ReportLanguage::kEnglish);
    EXPECT_EQ(polish, "0;;;;;" + k.polish + ";;;;;\r\n");
    EXPECT_EQ(english, "0;;;;;" + k.english + ";;;;;\r\n");
  }
}

}  // namespace
}  // namespace kestrova::api::handlers
