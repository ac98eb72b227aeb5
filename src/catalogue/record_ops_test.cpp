/*
 * Checks the record operations by writing records to a temporary catalogue and reading them back,
 * both as records and as the raw stored text. The raw reads matter where two stored forms could
 * look alike once converted, such as NULL and an empty document, or the same instant under
 * different offsets. The last test also covers status changes and loading of related records
 * within one Db::run.
 */
#include "catalogue/record_ops.h"

#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/relations.h"
#include "catalogue/run_state.h"
#include "catalogue/testing/temp_catalogue.h"

namespace kestrova::catalogue {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono;

// GoogleTest builds a new fixture for each test, so the tests do not see one another's rows.
class RecordOpsTest : public ::testing::Test {
 protected:
  // Returns one value as SQLite holds it, bypassing the record conversions. A failed query is
  // recorded as a test failure and yields "", so the test carries on.
  std::string raw(std::string_view sql) {
    auto value = db_->run([&](Conn& c) { return c.query_value<std::string>(sql); });
    EXPECT_TRUE(value) << value.error().message();
    return value.value_or("");
  }

  testing::TempCatalogue catalogue_;
  // Initialised from catalogue_, which therefore has to be declared before it.
  Db* db_ = catalogue_.db.get();
};

TEST_F(RecordOpsTest, InsertGetUpdateRemoveKeepFieldsAndStamps) {
  Product product{.wholesaler_id = 3,
                  .wholesaler_product_id = "AW-1",
                  .name = "Klucz",
                  .weight = 1.25,
                  .price = 19.99,
                  .currency = "PLN",
                  .stock = 7,
                  .attributes = R"({"k":"v"})"};
  auto id = insert(*db_, product);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(product.id, *id);
  ASSERT_TRUE(product.created_at);
  EXPECT_EQ(product.created_at, product.updated_at);

  auto read = get<Product>(*db_, *id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->wholesaler_product_id, "AW-1");
  EXPECT_EQ(read->weight, 1.25);
  // Width was never set, so it was stored as NULL and must not come back as 0.
  EXPECT_EQ(read->width, std::nullopt);
  EXPECT_EQ(read->stock, 7);
  EXPECT_EQ(read->attributes, R"({"k":"v"})");
  EXPECT_EQ(read->created_at, product.created_at);

  read->name = "Klucz 2";
  // Zero is also the member's default; an update has to write it all the same, replacing the 7.
  read->stock = 0;
  ASSERT_TRUE(update(*db_, *read));
  Product partial = *read;
  // Changed in memory only: the call below names just ean, so the stored name must stay "Klucz 2".
  partial.name = "not written";
  partial.ean = "590";
  ASSERT_TRUE(update_columns(*db_, partial, {"ean"}));
  // The unknown name is rejected before the record is stamped, so partial.updated_at still belongs
  // to the ean write and can be compared with the row further down.
  EXPECT_FALSE(update_columns(*db_, partial, {"nope"}));

  auto again = get<Product>(*db_, *id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Klucz 2");
  EXPECT_EQ(again->ean, "590");
  EXPECT_EQ(again->stock, 0);
  EXPECT_EQ(again->created_at, product.created_at);
  EXPECT_EQ(again->updated_at, partial.updated_at);

  // The same product id is accepted again because it is unique only within a wholesaler.
  Product other{.wholesaler_id = 4, .wholesaler_product_id = "AW-1"};
  ASSERT_TRUE(insert(*db_, other));
  auto listed = list<Product>(*db_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[1].wholesaler_id, 4);
  auto filtered = db_->run([](Conn& c) {
    return select<Product>(c, "WHERE wholesaler_id = ? ORDER BY id LIMIT ?", 4, 10);
  });
  ASSERT_TRUE(filtered);
  ASSERT_EQ(filtered->size(), 1U);
  EXPECT_EQ(filtered->front().id, other.id);

  ASSERT_TRUE(remove<Product>(*db_, *id));
  EXPECT_TRUE(remove<Product>(*db_, *id));  // already gone: not an error
  auto gone = get<Product>(*db_, *id);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "record not found");
  EXPECT_TRUE(gone.error().is(ErrorKind::kNotFound));
}

TEST_F(RecordOpsTest, EmptyDocumentAndNullDocumentStayApart) {
  Setting empty{.key = "empty", .value = ""};
  // Leaving value out makes it nullopt, which is stored as NULL, while the record above stores a
  // document of length zero.
  Setting null{.key = "null"};
  ASSERT_TRUE(insert(*db_, empty));
  ASSERT_TRUE(insert(*db_, null));
  EXPECT_EQ(raw("SELECT group_concat(key || ':' || typeof(value) || ':' || length(value), ',') "
                "FROM settings"),
            "empty:blob:0");  // NULL rows drop out of the concatenation
  EXPECT_EQ(get<Setting>(*db_, empty.id)->value, std::optional<std::string>(""));
  EXPECT_EQ(get<Setting>(*db_, null.id)->value, std::nullopt);
}

TEST_F(RecordOpsTest, TimestampsAreStoredInLocalTimeWithOffset) {
  const char* previous = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards previous
  // only tells whether TZ was set at all.
  std::string saved = previous ? previous : "";
  setenv("TZ", "Europe/Warsaw", 1);
  tzset();

  // 2026-07-01 12:05:09.5 UTC is 14:05:09.5 in Warsaw summer time.
  const auto summer = sys_days{year{2026} / July / 1} + 12h + 5min + 9s + 500ms;
  Wholesaler w{
      .name = "w", .type = "aw_narzedzia_json", .last_processed_at = common::to_local(summer)};
  ASSERT_TRUE(insert(*db_, w));
  EXPECT_EQ(raw("SELECT last_processed_at FROM wholesalers"), "2026-07-01 14:05:09.5+02:00");
  EXPECT_EQ(get<Wholesaler>(*db_, w.id)->last_processed_at->instant, summer);

  // With whole seconds the stored text has no fraction, where the half second above was written as
  // ".5".
  w.last_processed_at = common::to_local(floor<seconds>(summer));
  ASSERT_TRUE(update(*db_, w));
  EXPECT_EQ(raw("SELECT last_processed_at FROM wholesalers"), "2026-07-01 14:05:09+02:00");

  // SQLite's own clock writes UTC without an offset.
  ASSERT_TRUE(db_->run([&](Conn& c) {
    return c.exec("UPDATE wholesalers SET last_processed_at = '2026-07-01 12:05:09'");
  }));
  // Text without an offset is read as UTC even though the process runs on Warsaw time. The instant
  // therefore matches summer without its half second, and the offset is zero.
  auto stamped = get<Wholesaler>(*db_, w.id);
  EXPECT_EQ(stamped->last_processed_at->instant, floor<seconds>(summer));
  EXPECT_EQ(stamped->last_processed_at->utc_offset, 0s);

  // The time zone belongs to the whole process, so it is put back for the tests that follow; a TZ
  // that was unset is removed rather than set to "".
  if (previous)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(RecordOpsTest, IntegrationCarriesItsRelatedRecordsOnRequest) {
  Wholesaler w{.name = "w", .type = "aw_narzedzia_xml"};
  Platform p{.name = "p", .type = "ido-sell", .description = "shop"};
  ASSERT_TRUE(insert(*db_, w));
  ASSERT_TRUE(insert(*db_, p));
  Integration i{.name = "i", .wholesaler_id = w.id, .platform_id = p.id, .status = "idle"};
  ASSERT_TRUE(insert(*db_, i));
  // quote() turns NULL into the text "NULL"; without it the concatenation itself would be NULL.
  // Unset optionals must be stored this way and not as 0.
  EXPECT_EQ(raw("SELECT quote(run_count) || quote(is_enabled) || quote(price_tier_id) FROM "
                "integrations"),
            "NULLNULLNULL");

  auto loaded = db_->run([&](Conn& c) -> Result<Integration> {
    auto read = get<Integration>(c, i.id);
    if (!read) return read;
    // Changes the row but not the record read just before, so the new status is checked through a
    // fresh get below.
    if (auto s = set_integration_status(c, i.id, IntegrationStatus::kRunning); !s)
      return fail(s.error());
    if (auto s = load_relations(c, *read); !s) return fail(s.error());
    return read;
  });
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->platform->description, "shop");
  EXPECT_EQ(loaded->wholesaler->name, "w");
  // The integration has no price_tier_id, so there is no related record to load and that is not an
  // error.
  EXPECT_EQ(loaded->price_tier, std::nullopt);
  EXPECT_EQ(get<Integration>(*db_, i.id)->status, "running");

  // A platform in use cannot be deleted.
  auto refused = remove<Platform>(*db_, p.id);
  // SQLite enforces foreign keys only on connections that switch this on, so the refusal also
  // shows that the catalogue's connection does.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace kestrova::catalogue
