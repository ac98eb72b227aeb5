#include "api/handlers/run_history_routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/router.h"
#include "api/testing/answer.h"
#include "api/testing/test_http_server.h"
#include "catalogue/record_ops.h"
#include "catalogue/testing/run_rows.h"
#include "catalogue/testing/temp_catalogue.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrova::api::handlers {
namespace {

using catalogue::ChangeKind;
using catalogue::RunChange;
using catalogue::RunOutcome;
using testing::Answer;
using testing::error_body;

template <typename T>
T must(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

common::Timestamp at(std::string_view text) { return must(common::parse_catalogue_time(text)); }

class RunHistoryRoutesTest : public ::testing::Test {
 protected:
  RunHistoryRoutesTest() {
    Router api;
    register_run_history_routes(api, db());
    router_.mount("/api", std::move(api));
    server_.emplace(router_);
  }

  catalogue::Db& db() { return *catalogue_.db; }

  // Headers of interest come back with the answer.
  Answer get(const std::string& path, httplib::Headers* headers = nullptr) {
    auto result = server_->client()->Get(path);
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return {};
    }
    if (headers) *headers = result->headers;
    return {result->status, result->body, result->get_header_value("Content-Type")};
  }

  std::vector<std::int64_t> ids(const std::string& path) {
    auto answer = get(path);
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    std::vector<std::int64_t> out;
    if (answer.status != 200) return out;
    const auto page = answer.json();
    for (const auto& row : page["data"]) out.push_back(row["id"].get<std::int64_t>());
    return out;
  }

  std::int32_t add_integration(std::string name) {
    catalogue::Wholesaler wholesaler{.name = name + " source", .type = "aw_narzedzia_xml"};
    catalogue::Platform platform{.name = name + " shop", .type = "ido-sell", .config = "{}"};
    catalogue::Integration integration{.name = name,
                                       .wholesaler_id = must(catalogue::insert(db(), wholesaler)),
                                       .platform_id = must(catalogue::insert(db(), platform)),
                                       .config = "{}"};
    return must(catalogue::insert(db(), integration));
  }

  // An ended run of 90.25 s.
  std::int64_t add_run(std::int32_t integration_id, RunOutcome outcome = RunOutcome::kSucceeded) {
    return catalogue::testing::add_run(db(), {.integration_id = integration_id,
                                              .outcome = outcome,
                                              .started_at = at("2025-03-14 10:00:00+01:00"),
                                              .ended_at = at("2025-03-14 10:01:30.25+01:00")});
  }

  catalogue::testing::TempCatalogue catalogue_;
  Router router_;
  std::optional<testing::TestHttpServer> server_;
};

TEST_F(RunHistoryRoutesTest, AnswersARunWithItsIntegrationsCurrentName) {
  const std::int32_t shop = add_integration("Shop");
  const std::int64_t ended =
      catalogue::testing::add_run(db(), {.integration_id = shop,
                                         .trigger = catalogue::RunTrigger::kSchedule,
                                         .outcome = RunOutcome::kFailed,
                                         .started_at = at("2025-03-14 10:00:00+01:00"),
                                         .ended_at = at("2025-03-14 10:01:30.25+01:00"),
                                         .fetched = 100,
                                         .created = 1,
                                         .updated = 2,
                                         .zeroed = 3,
                                         .failed = 4,
                                         .requests = 57,
                                         .message = "Push \"failed\""});
  const std::int64_t running = catalogue::testing::add_run(
      db(), {.integration_id = 99, .started_at = at("2025-03-14 11:00:00+01:00")});

  EXPECT_EQ(get(fmt::format("/api/runs/{}", ended)).body,
            fmt::format(R"({{"id":{},"integration_id":{},"integration_name":"Shop",)"
                        R"("trigger":"schedule","outcome":"failed",)"
                        R"("started_at":"2025-03-14T09:00:00Z","ended_at":"2025-03-14T09:01:30Z",)"
                        R"("duration_ms":90250,"fetched":100,"created":1,"updated":2,"zeroed":3,)"
                        R"("failed":4,"requests":57,"message":"Push \"failed\""}})"
                        "\n",
                        ended, shop));
  EXPECT_EQ(get(fmt::format("/api/runs/{}", running)).body,
            fmt::format(R"({{"id":{},"integration_id":99,"integration_name":"",)"
                        R"("trigger":"api","outcome":"running",)"
                        R"("started_at":"2025-03-14T10:00:00Z","ended_at":"",)"
                        R"("duration_ms":0,"fetched":0,"created":0,"updated":0,"zeroed":0,)"
                        R"("failed":0,"requests":0,"message":""}})"
                        "\n",
                        running));

  const struct {
    std::string path;
    int status;
    std::string body;
  } missing[] = {
      {"/api/runs/999", 404, error_body("NOT_FOUND", "Run not found")},
      {"/api/runs/999/changes", 404, error_body("NOT_FOUND", "Run not found")},
      {"/api/runs/999/changes.csv", 404, error_body("NOT_FOUND", "Run not found")},
      {"/api/runs/999/logs", 404, error_body("NOT_FOUND", "Run not found")},
      {"/api/runs/x", 400, error_body("VALIDATION_ERROR", "Invalid ID parameter")},
      {"/api/integrations/999/runs", 404, error_body("NOT_FOUND", "Integration not found")},
      {"/api/integrations/x/runs", 400, error_body("VALIDATION_ERROR", "Invalid ID parameter")},
  };
  for (const auto& m : missing) {
    auto answer = get(m.path);
    EXPECT_EQ(answer.status, m.status) << m.path;
    EXPECT_EQ(answer.body, m.body) << m.path;
  }
}

TEST_F(RunHistoryRoutesTest, ListsRunsNewestFirstInPages) {
  const std::int32_t shop = add_integration("Shop");
  const std::int32_t other = add_integration("Other");
  const std::int64_t a = add_run(shop, RunOutcome::kFailed);
  const std::int64_t b = add_run(other);
  const std::int64_t c = add_run(shop);
  const std::int64_t d = add_run(shop, RunOutcome::kBlocked);

  const struct {
    std::string path;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {fmt::format("/api/integrations/{}/runs", shop), {d, c, a}},
      {fmt::format("/api/integrations/{}/runs?per_page=2&page=2", shop), {a}},
      {fmt::format("/api/integrations/{}/runs", add_integration("Idle")), {}},
      {"/api/runs", {d, c, b, a}},
      {fmt::format("/api/runs?integration_id={}", other), {b}},
      {"/api/runs?outcome=succeeded", {c, b}},
      {fmt::format("/api/runs?outcome=failed&integration_id={}", shop), {a}},
      {"/api/runs?integration_id=0", {d, c, b, a}},
      {"/api/runs?per_page=1&page=3", {b}},
  };
  for (const auto& t : cases) EXPECT_EQ(ids(t.path), t.ids) << t.path;

  auto page = get("/api/runs?per_page=3&page=2").json();
  EXPECT_EQ(page["total"], 4);
  EXPECT_EQ(page["page"], 2);
  EXPECT_EQ(page["per_page"], 3);
  EXPECT_EQ(page["total_pages"], 2);
  EXPECT_EQ(page["data"][0]["integration_name"], "Shop");

  auto unknown = get("/api/runs?outcome=done");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["code"], "VALIDATION_ERROR");
}

class RunChangesRoutesTest : public RunHistoryRoutesTest {
 protected:
  void SetUp() override {
    // An ended run keeps its counts by kind on its row, as the runs write them.
    run_ = catalogue::testing::add_run(db(), {.integration_id = add_integration("Shop"),
                                              .outcome = RunOutcome::kSucceeded,
                                              .created = 1,
                                              .updated = 2,
                                              .price_updates = 1,
                                              .price_stock_updates = 1,
                                              .failed = 1});
    catalogue::testing::add_changes(
        db(), {
                  {.run_id = run_,
                   .product_id = 7,
                   .shop_product_id = "1001",
                   .name = "Drill \"Pro\"; 18V",
                   .sku = "D-1",
                   .ean = "5901234123457",
                   .kind = ChangeKind::kPriceStock,
                   .old_price = 12.5,
                   .new_price = 13.0,
                   .old_stock = 3,
                   .new_stock = 0},
                  {.run_id = run_ + 1, .name = "Drill of another run", .kind = ChangeKind::kPrice},
                  {.run_id = run_,
                   .product_id = 8,
                   .name = "=Saw",
                   .kind = ChangeKind::kFailed,
                   .new_price = 0.99,
                   .error = "refused"},
                  {.run_id = run_, .product_id = 9, .name = "Glue", .kind = ChangeKind::kPrice},
                  {.run_id = run_,
                   .product_id = 10,
                   .ean = "4006381333931",
                   .kind = ChangeKind::kCreated},
              });
  }

  std::int64_t run_ = 0;
};

TEST_F(RunChangesRoutesTest, PagesARunsChangesWithTheCountsOfTheWholeRun) {
  auto path = [&](std::string_view query) {
    return fmt::format("/api/runs/{}/changes{}", run_, query);
  };
  EXPECT_EQ(
      testing::without_times(get(path("?per_page=2")).body),
      R"({"data":[)"
      R"({"id":1,"product_id":7,"shop_product_id":"1001","name":"Drill \"Pro\"; 18V","sku":"D-1",)"
      R"("ean":"5901234123457","kind":"price_stock","old_price":12.5,"new_price":13,)"
      R"("old_stock":3,"new_stock":0,"error":null},)"
      R"({"id":3,"product_id":8,"shop_product_id":"","name":"=Saw","sku":"","ean":"",)"
      R"("kind":"failed","old_price":null,"new_price":0.99,"old_stock":null,"new_stock":null,)"
      R"("error":"refused"}],)"
      R"("total":4,"page":1,"per_page":2,"total_pages":2,)"
      R"("counts":{"created":1,"price":1,"stock":0,"price_stock":1,"zeroed":0,"failed":1}})"
      "\n");

  const struct {
    std::string query;
    std::vector<std::int64_t> ids;
    int total;
  } cases[] = {
      {"", {1, 3, 4, 5}, 4},
      {"?kind=price", {4}, 1},
      {"?kind=zeroed", {}, 0},
      {"?search=drill", {1}, 1},
      {"?search=3931", {5}, 1},
      {"?search=a&kind=failed", {3}, 1},
      {"?kind=", {1, 3, 4, 5}, 4},
      {"?per_page=2&page=2", {4, 5}, 4},
      {"?search=%25&per_page=1&page=4", {5}, 4},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(ids(path(t.query)), t.ids) << t.query;
    auto page = get(path(t.query)).json();
    EXPECT_EQ(page["total"], t.total) << t.query;
    // The chips count the whole run whatever the filter.
    EXPECT_EQ(page["counts"]["price_stock"], 1) << t.query;
  }

  auto unknown = get(path("?kind=renamed"));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["code"], "VALIDATION_ERROR");
  EXPECT_EQ(get(fmt::format("/api/runs/{}/changes.csv?kind=renamed", run_)).status, 400);
}

TEST_F(RunChangesRoutesTest, ARunStillGoingOrKeptWithoutCountsByKindIsCountedFromItsChanges) {
  const std::int64_t running =
      catalogue::testing::add_run(db(), {.integration_id = 1, .outcome = RunOutcome::kRunning});
  // Ended, with updates but none of them kept by kind.
  const std::int64_t older = catalogue::testing::add_run(
      db(), {.integration_id = 1, .outcome = RunOutcome::kFailed, .updated = 2});
  for (const std::int64_t run : {running, older}) {
    catalogue::testing::add_changes(db(), {{.run_id = run, .kind = ChangeKind::kStock},
                                           {.run_id = run, .kind = ChangeKind::kStock},
                                           {.run_id = run, .kind = ChangeKind::kZeroed}});
    const auto counts = get(fmt::format("/api/runs/{}/changes", run)).json()["counts"];
    EXPECT_EQ(counts["stock"], 2) << run;
    EXPECT_EQ(counts["zeroed"], 1) << run;
  }
}

TEST_F(RunChangesRoutesTest, DownloadsTheChangesAsCsvInTheLanguageAsked) {
  httplib::Headers headers;
  auto polish = get(fmt::format("/api/runs/{}/changes.csv", run_), &headers);
  EXPECT_EQ(polish.status, 200);
  EXPECT_EQ(polish.content_type, "text/csv; charset=utf-8");
  auto header = [&](const std::string& name) {
    auto found = headers.find(name);
    return found == headers.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(header("Content-Disposition"),
            fmt::format("attachment; filename=\"run-{}-changes.csv\"", run_));
  EXPECT_EQ(header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(polish.body,
            "\xEF\xBB\xBFId produktu;Id w sklepie;Nazwa;SKU;EAN;Zmiana;Stara cena;Nowa cena;"
            "Stary stan;Nowy stan;Błąd\r\n"
            "7;1001;\"Drill \"\"Pro\"\"; 18V\";D-1;5901234123457;cena i stan;12,5;13;3;0;\r\n"
            "8;;'=Saw;;;błąd;;0,99;;;refused\r\n"
            "9;;Glue;;;cena;;;;;\r\n"
            "10;;;;4006381333931;utworzony;;;;;\r\n");

  auto english = get(fmt::format("/api/runs/{}/changes.csv?lang=en&kind=failed", run_));
  EXPECT_EQ(english.body,
            "\xEF\xBB\xBFProduct id;Shop product id;Name;SKU;EAN;Change;Old price;New price;"
            "Old stock;New stock;Error\r\n"
            "8;;'=Saw;;;failed;;0.99;;;refused\r\n");
  EXPECT_EQ(get(fmt::format("/api/runs/{}/changes.csv?search=glue&lang=pl", run_)).body,
            "\xEF\xBB\xBFId produktu;Id w sklepie;Nazwa;SKU;EAN;Zmiana;Stara cena;Nowa cena;"
            "Stary stan;Nowy stan;Błąd\r\n"
            "9;;Glue;;;cena;;;;;\r\n");

  auto unknown = get(fmt::format("/api/runs/{}/changes.csv?lang=de", run_));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["code"], "VALIDATION_ERROR");
}

TEST_F(RunHistoryRoutesTest, ACsvOfManyPiecesReadsBackRowForRowInASpreadsheetReader) {
  // More rows than one piece holds, with the texts that trip CSV readers.
  const std::string awkward[] = {"plain",  "semi;colon", "quote \"x\"", "line\nbreak", "+48 600",
                                 "Zażółć", "",           "tab\tin"};
  const std::int64_t run = add_run(add_integration("Shop"));
  std::vector<RunChange> changes;
  for (int i = 0; i < 2500; ++i) {
    changes.push_back({.run_id = run,
                       .product_id = i,
                       .name = awkward[i % std::size(awkward)],
                       .kind = ChangeKind::kPrice,
                       .old_price = i / 4.0,
                       .new_price = i / 4.0 + 1});
  }
  catalogue::testing::add_changes(db(), changes);

  auto answer = get(fmt::format("/api/runs/{}/changes.csv?lang=en", run));
  ASSERT_EQ(answer.status, 200);
  kestrova::testing::TempDir dir;
  kestrova::testing::write_file(dir / "changes.csv", answer.body);
  const char* kReader =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
      "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n";
  kestrova::testing::ChildProcess python("/usr/bin/python3", {"-c", kReader, "changes.csv"},
                                         {{"PATH", "/usr/bin:/bin"}}, dir.path());
  ASSERT_EQ(python.wait(std::chrono::seconds(30)), 0) << python.stderr_text();
  const auto rows = nlohmann::json::parse(python.stdout_text());

  ASSERT_EQ(rows.size(), changes.size() + 1);
  EXPECT_EQ(rows[0][0], "Product id");
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& row = rows[i + 1];
    const auto& change = changes[i];
    ASSERT_EQ(row.size(), 11u) << i;
    ASSERT_EQ(row[0], std::to_string(change.product_id)) << i;
    const std::string name = change.name.starts_with('+') ? "'" + change.name : change.name;
    ASSERT_EQ(row[2], name) << i;
    ASSERT_EQ(std::stod(row[6].get<std::string>()), *change.old_price) << i;
    ASSERT_EQ(std::stod(row[7].get<std::string>()), *change.new_price) << i;
  }
}

TEST_F(RunHistoryRoutesTest, ListsTheLogLinesOfARunOldestFirst) {
  const std::int64_t run = add_run(add_integration("Shop"));
  const std::int64_t first = catalogue::testing::add_log_line(db(), run, 1, "Started");
  catalogue::testing::add_log_line(db(), std::nullopt, 1, "Outside any run");
  const std::int64_t last = catalogue::testing::add_log_line(db(), run, 1, "Finished");

  EXPECT_EQ(get(fmt::format("/api/runs/{}/logs?per_page=1&page=2", run)).body,
            fmt::format(R"({{"data":[{{"id":{},"integration_id":1,"level":"info",)"
                        R"("message":"Finished","strategy_type":"","metadata":{{}},"error":{{}},)"
                        R"("duration":0,"created_at":"2025-03-14T09:00:00Z"}}],)"
                        R"("total":2,"page":2,"per_page":1,"total_pages":2}})"
                        "\n",
                        last));
  EXPECT_EQ(ids(fmt::format("/api/runs/{}/logs", run)), (std::vector<std::int64_t>{first, last}));
}

}  // namespace
}  // namespace kestrova::api::handlers
