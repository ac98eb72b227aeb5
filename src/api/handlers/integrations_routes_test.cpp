#include "api/handlers/integrations_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/config_api.h"
#include "api/testing/run_world.h"
#include "catalogue/relations.h"

namespace kestrova::api::handlers {
namespace {

using ::testing::ElementsAre;
using testing::error_body;
using testing::RunWorld;
using testing::without_times;

// Each test gets a new fixture and so a new world, where the first integration has id 1. Expected
// bodies with "id":1 and SQL with WHERE id = 1 depend on that.
class IntegrationRoutesTest : public ::testing::Test {
 protected:
  // Both parent rows must exist before any integration is created, since the foreign keys refuse
  // an insert without them. Their configs hold a password and a token so that reads can show the
  // mask in related rows too.
  IntegrationRoutesTest() {
    wholesaler =
        world.add_wholesaler("AW", "aw_narzedzia_xml", R"({"feedUrl":"f","password":"pw"})");
    platform = world.add_platform("Shop", R"({"domain":"d","token":"tk"})");
  }

  // Reads the row past the API, so credentials appear as stored and not as the mask. The row has
  // to exist.
  catalogue::Integration stored(std::int32_t id) {
    return catalogue::get<catalogue::Integration>(world.db(), id).value();
  }

  // The extra text is pasted in just before the closing brace, so it must start with a comma, as
  // in ,"schedule":"@daily". Doubled braces are how fmt writes a literal one.
  std::string create_body(std::string extra = "") {
    return fmt::format(R"({{"name":"Sync","wholesalerId":{},"platformId":{}{}}})", wholesaler,
                       platform, extra);
  }

  // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
  // create the test goes on, and the printed body tells why.
  std::int32_t create(std::string extra = "") {
    auto answer = world.post("/api/integrations/create", create_body(std::move(extra)));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.json()["id"].get<std::int32_t>();
  }

  RunWorld world;
  std::int32_t wholesaler = 0;
  std::int32_t platform = 0;
};

TEST_F(IntegrationRoutesTest, CreateStoresTheBodyAndAnswersTheRecord) {
  // The config has unsorted keys and unusual number spellings on purpose: it is parsed and written
  // again, which sorts the keys at each level and turns 2.50 into 2.5 and 1e21 into 1e+21.
  auto answer = world.post(
      "/api/integrations/create",
      create_body(R"(,"priceTierId":null,"isEnabled":true,"schedule":"*/5 * * * *",)"
                  R"("config":{"z":1,"a":{"y":2.50,"b":[1e21]},"token":"secret","apiKey":""})"));
  EXPECT_EQ(answer.status, 201);
  // Created and updated times vary from run to run, so they are replaced by <time>, while an empty
  // last_run_at stays "". The token is masked but the empty apiKey is not, so a client can tell
  // that no key is set.
  EXPECT_EQ(without_times(answer.body),
            R"({"id":1,"name":"Sync","wholesaler_id":1,"platform_id":1,"price_tier_id":0,)"
            R"("is_enabled":true,"status":"idle",)"
            R"("config":{"a":{"b":[1e+21],"y":2.5},"apiKey":"","token":"********","z":1},)"
            R"("schedule":"*/5 * * * *","last_run_at":"","run_count":0,)"
            R"("created_at":"<time>","updated_at":"<time>"})"
            "\n");
  // The mask exists only in answers: the row keeps the real token. A null priceTierId is stored as
  // NULL although the answer shows 0.
  auto row = stored(1);
  EXPECT_EQ(row.config, R"({"a":{"b":[1e+21],"y":2.5},"apiKey":"","token":"secret","z":1})");
  EXPECT_EQ(row.status, "idle");
  EXPECT_EQ(row.price_tier_id, std::nullopt);
  EXPECT_EQ(row.run_count, std::nullopt);  // stored NULL until the first run, shown as 0
  // An enabled integration with a schedule is scheduled at once.
  EXPECT_THAT(world.refreshed.ids(), ElementsAre(1));

  // An empty schedule is stored as NULL and read back as "". A config that was not sent is stored
  // as the JSON text null, not as an SQL NULL, and is read back as JSON null.
  std::int32_t bare = create(R"(,"schedule":"")");
  auto plain = stored(bare);
  EXPECT_EQ(plain.schedule, std::nullopt);
  EXPECT_EQ(plain.config, "null");
  EXPECT_EQ(plain.is_enabled, false);
  auto shown = world.get("/api/integrations/" + std::to_string(bare)).json();
  EXPECT_EQ(shown["schedule"], "");
  EXPECT_EQ(shown["config"], nullptr);
  // Disabled, or without a schedule: nothing to schedule.
  create(R"(,"schedule":"@hourly")");
  // Two more creates have run since the last check, one without a schedule and one disabled, and
  // neither added an id.
  EXPECT_THAT(world.refreshed.ids(), ElementsAre(1));
}

TEST_F(IntegrationRoutesTest, CreateRefusesBadBodiesWithoutWritingARow) {
  const std::string required = "Name, wholesalerId, and platformId are required";
  // The cases follow the order of the handler's checks: decoding, required members, schedule, then
  // the insert. Byte offsets count from 1: in {"name" "x"} the brace is byte 1, "name" takes 2 to
  // 7, the space is 8 and the unexpected quote is 9. The value 2147483648 is one more than an
  // int32 can hold, so it gets the same answer as a string would.
  const struct {
    std::string body;
    int status;
    std::string message;  // "" when only the status is checked
  } cases[] = {
      {"", 400, "EOF"},
      {"{", 400, "unexpected EOF"},
      {R"({"name" "x"})", 400, "Invalid JSON syntax at byte offset 9"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"extra":1})", 400,
       R"(json: unknown field \"extra\")"},
      {R"({"name":"x","wholesalerId":"1","platformId":1})", 400,
       "Field 'wholesalerId' has wrong type (expected int32)"},
      {R"({"name":"x","wholesalerId":2147483648,"platformId":1})", 400,
       "Field 'wholesalerId' has wrong type (expected int32)"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"config":[1]})", 400,
       "Field 'config' has wrong type (expected object)"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"isEnabled":"yes"})", 400,
       "Field 'isEnabled' has wrong type (expected bool)"},
      {R"({"wholesalerId":1,"platformId":1})", 400, required},
      {R"({"name":"x","platformId":1})", 400, required},
      {R"({"name":"x","wholesalerId":1,"platformId":0})", 400, required},
      // Schedules the scheduler would refuse, in its own words.
      {R"({"name":"x","wholesalerId":1,"platformId":1,"schedule":"0 0 * * * *"})", 400,
       "expected exactly 5 fields, found 6: [0 0 * * * *]"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"schedule":"@every 2562047h"})", 400,
       "interval out of range @every 2562047h: expected between 1s and 8760h (one year)"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"schedule":" "})", 400,
       "empty cron expression"},
      // Rows that do not exist are refused by the catalogue's foreign keys.
      {R"({"name":"x","wholesalerId":99,"platformId":1})", 500, "FOREIGN KEY constraint failed"},
      {R"({"name":"x","wholesalerId":1,"platformId":1,"priceTierId":7})", 500,
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    auto answer = world.post("/api/integrations/create", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    // A missing parent row is found only by the insert, so it comes back as a catalogue error with
    // status 500, unlike the mistakes found in the body itself.
    const std::string code = c.status == 400 ? "VALIDATION_ERROR" : "INTERNAL_ERROR";
    EXPECT_EQ(answer.body, error_body(code, c.message)) << c.body;
  }
  // Counted once after the loop: a row left by any one of the cases would show here.
  EXPECT_EQ(world.count("SELECT count(*) FROM integrations"), 0);

  // Long and broken text is stored, not refused.
  std::string long_name(20000, 'n');
  auto long_answer =
      world.post("/api/integrations/create",
                 fmt::format(R"({{"name":"{}\u00e9 {}","wholesalerId":1,"platformId":1}})",
                             long_name, std::string("\xff\xfe")));
  EXPECT_EQ(long_answer.status, 201);
  EXPECT_EQ(stored(long_answer.json()["id"]).name, long_name + "\u00e9 \ufffd\ufffd");
}

TEST_F(IntegrationRoutesTest, ReadsCarryTheRelatedRowsInTheFullTimeForm) {
  // The spaces in the stored tiers text are deliberate: the answer below has it as
  // [{"minPrice":0}], so it is written anew and not copied through.
  catalogue::PriceTier tier{.name = "Retail", .tiers = R"([ {"minPrice": 0} ])"};
  ASSERT_TRUE(catalogue::insert(world.db(), tier));
  // The order of the two creates matters: the SQL below addresses them as ids 1 and 2.
  std::int32_t with_tier = create(fmt::format(R"(,"priceTierId":{})", tier.id));
  std::int32_t without_tier = create();
  // The offsets and fractions are chosen to tell two time forms apart. The integration's own times
  // come out in UTC, while those of the related rows keep their offset and fraction, with +00:00
  // written as Z.
  world.exec(
      "UPDATE integrations SET created_at = '2025-03-14 10:00:00+01:00', "
      "updated_at = '2025-03-14 10:00:00+01:00', last_run_at = '2025-03-15 00:30:00+01:00', "
      "run_count = 3 WHERE id = 1;"
      "UPDATE integrations SET created_at = '2025-03-14 11:00:00+01:00', updated_at = NULL, "
      "run_count = NULL WHERE id = 2;"
      "UPDATE platforms SET created_at = '2025-03-14 08:05:09.1234567+01:00', "
      "updated_at = '2025-03-14 08:05:09+00:00', description = 'Main <shop>';"
      "UPDATE wholesalers SET created_at = '2025-03-14 08:05:09.5+00:00', updated_at = NULL;"
      "UPDATE price_tiers SET created_at = '2025-01-02 03:04:05.000001-05:30', "
      "updated_at = '2025-01-02 03:04:05-05:30'");
  const std::string relations =
      R"("platform":{"config":{"domain":"d","token":"********"},)"
      R"("created_at":"2025-03-14T08:05:09.1234567+01:00","description":"Main \u003cshop\u003e",)"
      R"("id":1,"name":"Shop","type":"ido-sell","updated_at":"2025-03-14T08:05:09Z"},)"
      R"("wholesaler":{"config":{"feedUrl":"f","password":"********"},)"
      R"("created_at":"2025-03-14T08:05:09.5Z","description":null,"id":1,"name":"AW",)"
      R"("type":"aw_narzedzia_xml","updated_at":null})";
  // The last run crosses a date line: 00:30 on the 15th at +01:00 is 23:30 on the 14th in UTC.
  const std::string first =
      R"({"id":1,"name":"Sync","wholesaler_id":1,"platform_id":1,"price_tier_id":1,)"
      R"("is_enabled":false,"status":"idle","config":null,"schedule":"",)"
      R"("last_run_at":"2025-03-14T23:30:00Z","run_count":3,)"
      R"("created_at":"2025-03-14T09:00:00Z","updated_at":"2025-03-14T09:00:00Z",)" +
      relations +
      R"(,"price_tier":{"created_at":"2025-01-02T03:04:05.000001-05:30","description":null,)"
      R"("id":1,"name":"Retail","tiers":[{"minPrice":0}],)"
      R"("updated_at":"2025-01-02T03:04:05-05:30"}})";
  // Without a price tier the id is shown as 0 and the price_tier member is left out altogether,
  // not sent as null.
  const std::string second =
      R"({"id":2,"name":"Sync","wholesaler_id":1,"platform_id":1,"price_tier_id":0,)"
      R"("is_enabled":false,"status":"idle","config":null,"schedule":"","last_run_at":"",)"
      R"("run_count":0,"created_at":"2025-03-14T10:00:00Z","updated_at":"",)" +
      relations + "}";

  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(with_tier)).body, first + "\n");
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(without_tier)).body, second + "\n");
  // Newest first.
  EXPECT_EQ(world.get("/api/integrations").body, "[" + second + "," + first + "]\n");

  // An empty table must answer an empty array, not null. It also makes id 1 a missing row for the
  // cases below.
  world.exec("DELETE FROM integrations");
  EXPECT_EQ(world.get("/api/integrations").body, "[]\n");

  // -1 is a valid number that matches no row, so it gets 404. The others do not parse as an int32,
  // 99999999999 because it is too large, and are refused before the catalogue is asked.
  const struct {
    std::string id;
    int status;
    std::string body;
  } refused[] = {
      {"1", 404, error_body("NOT_FOUND", "Integration not found")},
      {"-1", 404, error_body("NOT_FOUND", "Integration not found")},
      {"x", 400, error_body("VALIDATION_ERROR", "Invalid ID parameter")},
      {"1.0", 400, error_body("VALIDATION_ERROR", "Invalid ID parameter")},
      {"99999999999", 400, error_body("VALIDATION_ERROR", "Invalid ID parameter")},
  };
  for (const auto& c : refused) {
    auto answer = world.get("/api/integrations/" + c.id);
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, c.body) << c.id;
  }
}

TEST_F(IntegrationRoutesTest, UpdateWritesEveryMemberKeepsRunStateAndRefreshesTheSchedule) {
  std::int32_t id = create(R"(,"isEnabled":true,"schedule":"0 * * * *",)"
                           R"("config":{"token":"kept","apiKey":"old"})");
  // Puts the row in the state of a run in progress, which the update must not disturb.
  world.exec(
      fmt::format("UPDATE integrations SET status = 'running', run_count = 4, "
                  "last_run_at = '2025-03-14 10:00:00+00:00' WHERE id = {}",
                  id));
  // Name, isEnabled and schedule are left out, so the update writes "", false and NULL over the
  // old values. The token is sent as the mask and the apiKey as a new value, to show that the two
  // are handled one by one.
  auto answer = world.post(
      "/api/integrations/" + std::to_string(id) + "/update",
      fmt::format(
          R"({{"wholesalerId":{},"platformId":{},"config":{{"token":"********","apiKey":"new"}}}})",
          wholesaler, platform));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(without_times(answer.body),
            R"({"id":1,"name":"","wholesaler_id":1,"platform_id":1,"price_tier_id":0,)"
            R"("is_enabled":false,"status":"running",)"
            R"("config":{"apiKey":"********","token":"********"},"schedule":"",)"
            R"("last_run_at":"<time>","run_count":4,"created_at":"<time>","updated_at":"<time>"})"
            "\n");
  auto row = stored(id);
  // The masked token was replaced by the stored "kept" before the write, so the mask itself never
  // reaches the row, while apiKey changed from "old" to "new".
  EXPECT_EQ(row.config, R"({"apiKey":"new","token":"kept"})");
  EXPECT_EQ(row.schedule, std::nullopt);
  // The status survives because the update names only the columns that come from the body.
  EXPECT_EQ(row.status, "running");
  // Once when created enabled with a schedule, once for the update.
  EXPECT_THAT(world.refreshed.ids(), ElementsAre(id, id));
}

TEST_F(IntegrationRoutesTest, UpdateFailuresLeaveWhatTheyMust) {
  // Created disabled and without a schedule, so the list of refreshed ids is still empty and the
  // checks below can rely on that.
  std::int32_t id = create(R"(,"config":{"a":1})");
  const std::string path = "/api/integrations/" + std::to_string(id) + "/update";
  // The answer includes updated_at, so comparing it later also shows that a refused update did not
  // touch the row's time.
  const std::string before = world.get("/api/integrations/" + std::to_string(id)).body;

  // Refused before anything is written.
  for (std::string body : {std::string(""), std::string(R"({"name":1})"),
                           std::string(R"({"unknown":true})"), std::string("{\"name\":\"x\"")}) {
    EXPECT_EQ(world.post(path, body).status, 400) << body;
  }
  EXPECT_EQ(world.post("/api/integrations/abc/update", create_body()).status, 400);
  // Ids of 0 refer to no row: the foreign keys refuse it.
  auto refused = world.post(path, R"({"isEnabled":false})");
  // The body decodes well but leaves both parent ids at 0. Update has no check for required
  // members, so the refusal comes from the catalogue as a 500.
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, error_body("INTERNAL_ERROR", "FOREIGN KEY constraint failed"));
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(id)).body, before);
  // The schedule is refreshed only after a successful write, so a failed one must leave the
  // scheduler alone.
  EXPECT_TRUE(world.refreshed.ids().empty());

  // A schedule the scheduler would refuse is refused before anything is stored.
  auto refused_schedule = world.post(path, create_body(R"(,"schedule":"61 * * * *")"));
  EXPECT_EQ(refused_schedule.status, 400);
  EXPECT_EQ(refused_schedule.body,
            error_body("VALIDATION_ERROR", "end of range (61) above maximum (59): 61"));
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(id)).body, before);
  EXPECT_TRUE(world.refreshed.ids().empty());

  // A scheduler that fails all the same is reported; the row is stored.
  world.refreshed.set_result(fail("database is locked"));
  auto unscheduled = world.post(path, create_body(R"(,"schedule":"@daily")"));
  EXPECT_EQ(unscheduled.status, 500);
  EXPECT_EQ(unscheduled.body,
            error_body("INTERNAL_ERROR", "Failed to update scheduler: database is locked"));
  // The write is done before the scheduler is asked and is not undone when that fails, so a 500
  // here does not mean that nothing changed.
  EXPECT_EQ(stored(id).schedule, "@daily");

  // No such row: nothing is updated and the scheduler cannot read it.
  world.refreshed.set_result(fail("record not found", ErrorKind::kNotFound));
  // The handler lets a not-found from its first read pass, and an update that matches no row is no
  // error either. The first failure is the scheduler's, which is why the answer is 500 and not
  // 404.
  auto missing = world.post("/api/integrations/77/update", create_body());
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body,
            error_body("INTERNAL_ERROR", "Failed to update scheduler: record not found"));
  // Updating an unknown id must not insert a row: only the one created at the start is there.
  EXPECT_EQ(world.count("SELECT count(*) FROM integrations"), 1);
}

TEST_F(IntegrationRoutesTest, ScheduleAnswersTheNextRunInTheApiTimeForm) {
  std::int32_t scheduled = create(R"(,"isEnabled":true,"schedule":"0 * * * *")");
  std::int32_t unscheduled = create();
  {
    // The inner block gives the lock up before the requests below, which look up the next run.
    std::lock_guard lock(world.next_runs_mu);
    // 9 hours plus 1500 ms is 09:00:01.5. The expected answer ends in 09:00:01Z, so the fraction
    // is cut off and not rounded up.
    world.next_runs[scheduled] = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) +
                                 std::chrono::hours(9) + std::chrono::milliseconds(1500);
  }
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(scheduled) + "/schedule").body,
            R"({"schedule":"0 * * * *","next_run_at":"2026-12-15T09:00:01Z"})"
            "\n");
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(unscheduled) + "/schedule").body,
            R"({"schedule":"","next_run_at":""})"
            "\n");
  // The row is looked up before the next run, so an unknown id is a 404 and not a pair of empty
  // strings.
  auto missing = world.get("/api/integrations/99/schedule");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, error_body("NOT_FOUND", "Integration not found"));
}

TEST_F(IntegrationRoutesTest, UpdateKeepsAMaskedKeyOnlyForTheSameAddress) {
  std::int32_t id = create(R"(,"config":{"baseUrl":"http://own.example/","apiKey":"own-key"})");
  const std::string path = "/api/integrations/" + std::to_string(id) + "/update";
  const std::string before = world.get("/api/integrations/" + std::to_string(id)).body;

  // The mask stands for the stored key, and keeping it here would pair that key with a different
  // address. The whole update is refused, and the message names both members.
  auto refused = world.post(
      path, create_body(R"(,"config":{"baseUrl":"http://elsewhere/","apiKey":"********"})"));
  EXPECT_EQ(refused.body,
            error_body("VALIDATION_ERROR",
                       "Credential apiKey must be entered again because baseUrl changed"));
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(id)).body, before);
  EXPECT_TRUE(world.refreshed.ids().empty());

  // With baseUrl unchanged the mask is accepted, even though another member, chunkSize, is added
  // in the same request.
  EXPECT_EQ(world
                .post(path, create_body(R"(,"config":{"baseUrl":"http://own.example/",)"
                                        R"("apiKey":"********","chunkSize":5})"))
                .status,
            200);
  EXPECT_EQ(stored(id).config,
            R"({"apiKey":"own-key","baseUrl":"http://own.example/","chunkSize":5})");
}

TEST_F(IntegrationRoutesTest, DeleteDropsTheScheduleAndKeepsTheMappings) {
  std::int32_t id = create();
  std::int32_t product =
      world.add_product({.wholesaler_id = wholesaler, .wholesaler_product_id = "P"});
  // The mapping points at the integration, so it shows whether deleting the integration takes
  // dependent rows with it.
  world.add_mapping({.integration_id = id, .product_id = product, .platform_product_id = "77"});
  auto answer = world.del("/api/integrations/" + std::to_string(id) + "/delete");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{\"message\":\"Integration deleted\"}\n");
  EXPECT_THAT(world.removed.ids(), ElementsAre(id));
  EXPECT_EQ(world.count("SELECT count(*) FROM integrations"), 0);
  // The product list still answers for the deleted id and counts its one mapping.
  EXPECT_EQ(world.get("/api/integrations/" + std::to_string(id) + "/products").json()["total"], 1);

  // Deleting an id that has no row succeeds, so a repeated delete does no harm. 4x fails as an id
  // before anything else happens.
  EXPECT_EQ(world.del("/api/integrations/42/delete").status, 200);
  EXPECT_EQ(world.del("/api/integrations/4x/delete").status, 400);
  // 42 is in the list because the schedule is dropped before the row is removed, whether or not
  // there is a row. The unparsable id never got that far.
  EXPECT_THAT(world.removed.ids(), ElementsAre(id, 42));
}

TEST_F(IntegrationRoutesTest, ExecuteClaimsTheRunAndRefusesASecondWhileItGoesOn) {
  std::int32_t id = create();  // disabled: it runs all the same
  const std::string path = "/api/integrations/" + std::to_string(id) + "/execute";
  // Must come before the request: the held executor keeps the run going, so the checks that follow
  // can't race with its end.
  world.executed.hold();
  auto started = world.post(path);
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body,
            fmt::format(R"({{"id":{},"message":"Integration execution started"}})", id) + "\n");
  // The 202 is sent once the task is started, which may be before the executor is called, so the
  // test waits for that call.
  ASSERT_TRUE(world.executed.wait_for_calls(1));
  // The held executor has changed nothing, so this status comes from the claim made during the
  // request.
  EXPECT_EQ(stored(id).status, "running");
  // A stop sent before the run has got going is kept for it.
  EXPECT_EQ(world.post("/api/integrations/" + std::to_string(id) + "/stop").status, 200);
  EXPECT_TRUE(world.stop_signal.is_stopped(id));
  world.stop_signal.clear(id);  // as the run does when it ends

  auto again = world.post(path);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, error_body("CONFLICT", "Integration is already running"));
  // A run that is stopping still occupies the integration, so the claim is refused just as for a
  // running one.
  world.exec(fmt::format("UPDATE integrations SET status = 'stopping' WHERE id = {}", id));
  EXPECT_EQ(world.post(path).status, 409);

  // The run ends (the executor sets the status back); a new one may start.
  world.executed.release();
  // Waits for the whole task to end, not just the executor call, before the status is changed by
  // hand.
  ASSERT_TRUE(world.tasks.wait_idle(std::chrono::seconds(5)));
  world.exec(fmt::format("UPDATE integrations SET status = 'idle' WHERE id = {}", id));
  EXPECT_EQ(world.post(path).status, 202);
  ASSERT_TRUE(world.executed.wait_for_calls(2));
  EXPECT_THAT(world.executed.ids(), ElementsAre(id, id));

  // The status is read before the claim is tried, so an unknown id gets a 404 and not a conflict.
  EXPECT_EQ(world.post("/api/integrations/99/execute").body,
            error_body("NOT_FOUND", "Integration not found"));
  EXPECT_EQ(world.post("/api/integrations/2147483648/execute").status, 400);
  // The path is registered for POST alone, so a GET on it is answered 405, not 404.
  EXPECT_EQ(world.get(path).status, 405);
}

TEST_F(IntegrationRoutesTest, StopSignalsOnlyARunningIntegration) {
  std::int32_t id = create();
  const std::string path = "/api/integrations/" + std::to_string(id) + "/stop";
  // No run is started through the API in this test, so the id is started on the signal by hand.
  world.stop_signal.start(id);
  // The capitalised "Running" is there to show that the stored text must match exactly: any other
  // spelling counts as not running.
  for (std::string status : {"idle", "stopping", "Running"}) {
    world.exec(fmt::format("UPDATE integrations SET status = '{}' WHERE id = {}", status, id));
    auto refused = world.post(path);
    EXPECT_EQ(refused.status, 400) << status;
    EXPECT_EQ(refused.body, error_body("VALIDATION_ERROR", "Integration is not currently running"));
  }
  // Checked after all three refusals: none of them may have reached the signal.
  EXPECT_FALSE(world.stop_signal.is_stopped(id));

  world.exec(fmt::format("UPDATE integrations SET status = 'running' WHERE id = {}", id));
  auto stopped = world.post(path);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body,
            fmt::format(R"({{"id":{},"message":"Stop signal sent to integration"}})", id) + "\n");
  EXPECT_TRUE(world.stop_signal.is_stopped(id));
  // The stop request only raises the signal. The status stays "running" until the run itself
  // reacts, and no run exists here to do so.
  EXPECT_EQ(stored(id).status, "running");

  EXPECT_EQ(world.post("/api/integrations/5/stop").body,
            error_body("NOT_FOUND", "Integration not found"));
}

TEST_F(IntegrationRoutesTest, ARunStartedHereThatFailsIsLoggedAsAScheduledOneIs) {
  std::int32_t id = create();
  world.executed.set_result(fail("database is locked"));
  // The answer is still 202, because the failure happens in the background task and the client is
  // not told of it.
  EXPECT_EQ(world.post("/api/integrations/" + std::to_string(id) + "/execute").status, 202);
  // The log line is written inside the task, so reading the messages before it has ended could
  // miss it.
  ASSERT_TRUE(world.tasks.wait_idle(std::chrono::seconds(5)));
  EXPECT_THAT(
      world.catalogue.sink->messages(),
      ::testing::Contains(fmt::format("Integration {} execution failed: database is locked", id)));
}

}  // namespace
}  // namespace kestrova::api::handlers
