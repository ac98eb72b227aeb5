/*
 * Runs the dispatcher against a temporary catalogue and a local HTTP receiver, then checks which
 * requests arrive and what is logged. The fixture stores two integrations and webhook settings
 * that point at the receiver. A test starts a dispatcher, writes a run row with ended_run() and
 * reports it with run_ended(). Delivery happens on the dispatcher's own thread, so tests wait for
 * requests or a log line, or call stop(), before they check the outcome.
 */
#include "alerts/alert_dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "catalogue/testing/temp_catalogue.h"
#include "support/fake_http_server.h"

namespace kestrova::alerts {
namespace {

using catalogue::RunOutcome;
using catalogue::RunTrigger;
using kestrova::testing::FakeHttpServer;
using kestrova::testing::RecordedRequest;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Expected in the request header, and must not turn up in any log line.
constexpr char kSecret[] = "hook-s3cret";

class AlertDispatcherTest : public ::testing::Test {
 protected:
  AlertDispatcherTest() {
    // Sets a default answer of 200, so a test that says nothing about statuses sees each alert
    // accepted at the first try. Tests that need failures call answer_with() again.
    answer_with({200});
    EXPECT_TRUE(catalogue_.db->run([](catalogue::Conn& conn) -> Status {
      if (auto added =
              conn.execute("INSERT INTO integrations (id, name) VALUES (1, 'Feed → Shop'), "
                           "(2, 'Other')");
          !added) {
        return fail(added.error());
      }
      return {};
    }));
    save_settings({.webhook = {.enabled = true, .url = receiver_.url("/hook"), .secret = kSecret}});
  }

  void save_settings(const AlertSettings& settings) {
    ASSERT_TRUE(catalogue_.db->run(
        [&](catalogue::Conn& conn) { return write_alert_settings(conn, settings); }));
  }

  // The receiver answers the n-th request with statuses[n], the last one
  // for every request after them.
  void answer_with(std::vector<int> statuses) {
    // Shared, because the handler counts requests after this function has returned, and copies of
    // the handler must go on with the same count. Each call of answer_with() starts again from 0.
    auto served = std::make_shared<std::atomic<std::size_t>>(0);
    receiver_.route("POST", "/hook",
                    [statuses, served](const httplib::Request&, httplib::Response& response) {
                      const std::size_t n = served->fetch_add(1);
                      // For {500, 503, 200}, requests 0, 1 and 2 get those statuses in turn, and
                      // request 3 gets index min(3, 2) = 2, so 200 again. The list must hold at
                      // least one status.
                      response.status = statuses[std::min(n, statuses.size() - 1)];
                    });
  }

  // A first pause of 1 ms makes the two pauses 1 ms and 2 ms, so tests with retries stay quick.
  std::unique_ptr<AlertDispatcher> start(std::chrono::milliseconds first_pause = 1ms) {
    return std::make_unique<AlertDispatcher>(
        *catalogue_.db, catalogue_.log,
        DispatcherOptions{.console_url = "http://console", .first_pause = first_pause});
  }

  // A run row as the executor leaves it once the run has ended.
  catalogue::Run ended_run(std::int32_t integration_id, RunOutcome outcome,
                           RunTrigger trigger = RunTrigger::kSchedule) {
    catalogue::Run run{.integration_id = integration_id,
                       .trigger = trigger,
                       .outcome = outcome,
                       .started_at = common::now_local(),
                       .ended_at = common::now_local(),
                       .fetched = 7,
                       .message = "last line"};
    // The row is written before the run is reported, as the executor would leave it, and the id
    // the database gave it is copied into the run. Alerts carry that id, which lets a test tell
    // one run's request from another's.
    run.id = catalogue_.db
                 ->run([&](catalogue::Conn& conn) -> Result<std::int64_t> {
                   auto inserted = conn.execute(
                       "INSERT INTO runs (integration_id, trigger, outcome, started_at, ended_at, "
                       "fetched, created, updated, zeroed, failed, requests, message) "
                       "VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, 0, 0, ?)",
                       run.integration_id, catalogue::trigger_text(run.trigger),
                       catalogue::outcome_text(run.outcome), *run.started_at, *run.ended_at,
                       run.fetched, run.message);
                   if (!inserted) return fail(inserted.error());
                   return conn.last_insert_id();
                 })
                 .value();
    return run;
  }

  // Waits up to 10 seconds for at least count requests and returns all seen by then, which can be
  // more than count. A timeout is recorded as a failure but does not end the test.
  std::vector<RecordedRequest> wait_for_requests(std::size_t count) {
    EXPECT_TRUE(receiver_.wait_for([&](const auto& seen) { return seen.size() >= count; }, 10s))
        << "requests seen: " << receiver_.requests().size();
    return receiver_.requests();
  }

  // Looks up to 1000 times, 10 ms apart, so it gives up after about 10 seconds.
  bool wait_for_log(std::string_view part) {
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& line : catalogue_.sink->messages()) {
        if (line.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Each test holds its dispatcher in a local variable, so the worker has been joined before the
  // receiver and the catalogue it uses are destroyed.
  FakeHttpServer receiver_;
  catalogue::testing::TempCatalogue catalogue_;
};

TEST_F(AlertDispatcherTest, AlertsForFailuresAndTheFirstSuccessAfterThem) {
  struct Step {
    std::int32_t integration;
    RunOutcome outcome;
    RunTrigger trigger;
    bool told;          // false: the run ended before the program restarted
    const char* event;  // nullptr: no alert
  };
  // The steps build on each other. A preview neither raises an alert nor counts as the recovery:
  // after the failure of integration 1, the preview success is silent and the API success that
  // follows is the recovery. A second block in a row alerts again. The untold failure of
  // integration 2 exists only as a row, and the success after it still gives a recovery.
  const Step steps[] = {
      {1, RunOutcome::kSucceeded, RunTrigger::kSchedule, true, nullptr},
      {1, RunOutcome::kFailed, RunTrigger::kSchedule, true, "run_failed"},
      {1, RunOutcome::kSucceeded, RunTrigger::kPreview, true, nullptr},
      {1, RunOutcome::kSucceeded, RunTrigger::kApi, true, "run_recovered"},
      {1, RunOutcome::kSucceeded, RunTrigger::kSchedule, true, nullptr},
      {1, RunOutcome::kFailed, RunTrigger::kPreview, true, nullptr},
      {2, RunOutcome::kStopped, RunTrigger::kApi, true, "run_stopped"},
      {1, RunOutcome::kBlocked, RunTrigger::kSchedule, true, "run_blocked"},
      {1, RunOutcome::kBlocked, RunTrigger::kSchedule, true, "run_blocked"},
      {2, RunOutcome::kFailed, RunTrigger::kSchedule, false, nullptr},
      {2, RunOutcome::kSucceeded, RunTrigger::kSchedule, true, "run_recovered"},
  };
  auto dispatcher = start();
  std::vector<std::string> want;
  for (const Step& step : steps) {
    // Rows are added while the worker may still be busy with earlier runs, so the decision on a
    // run must not depend on rows that come after it.
    const catalogue::Run run = ended_run(step.integration, step.outcome, step.trigger);
    if (step.told) dispatcher->run_ended(run);
    if (step.event) want.push_back(fmt::format("{} {} {}", step.event, step.integration, run.id));
  }
  // The queue is worked in order, so once the last alert is in, every run
  // before it has been decided.
  std::vector<std::string> got;
  // The last step raises an alert, so by the time it arrives an unwanted alert from any earlier
  // step would have arrived too and would spoil the comparison.
  for (const RecordedRequest& request : wait_for_requests(want.size())) {
    const auto body = nlohmann::json::parse(request.body);
    got.push_back(fmt::format("{} {} {}", body["event"].get<std::string>(),
                              body["integration"]["id"].get<int>(), body["run"]["id"].get<int>()));
  }
  EXPECT_THAT(got, ElementsAreArray(want));
}

TEST_F(AlertDispatcherTest, WebhookGetsTheDocumentAndTheSecret) {
  auto dispatcher = start();
  const catalogue::Run run = ended_run(1, RunOutcome::kFailed);
  dispatcher->run_ended(run);
  const RecordedRequest request = wait_for_requests(1).front();
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-Kestrova-Secret"), kSecret);
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["integration"], (nlohmann::json{{"id", 1}, {"name", "Feed → Shop"}}));
  EXPECT_EQ(body["run"]["outcome"], "failed");
  EXPECT_EQ(body["run"]["trigger"], "schedule");
  EXPECT_EQ(body["run"]["message"], "last line");
  EXPECT_EQ(body["run"]["fetched"], 7);
  EXPECT_EQ(body["url"], fmt::format("http://console/integrations/1/runs/{}", run.id));

  // Without a secret, no header.
  save_settings({.webhook = {.enabled = true, .url = receiver_.url("/hook")}});
  // The same dispatcher is still running: the new settings apply because they are read afresh for
  // each alert. The first request has already arrived, so the change cannot affect it.
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  EXPECT_FALSE(wait_for_requests(2).back().has_header("X-Kestrova-Secret"));
}

TEST_F(AlertDispatcherTest, RetriesUntilTheWebhookTakesIt) {
  answer_with({500, 503, 200});
  auto dispatcher = start();
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  // The second run's alert comes once the first one's are over.
  const auto requests = wait_for_requests(4);
  // Three tries for the first run and one for the second, whose request is the fourth and gets the
  // last status, 200.
  EXPECT_EQ(requests.size(), 4u);
  // A retry sends the same document again, while the second run's document differs at least in its
  // run id.
  EXPECT_EQ(requests[0].body, requests[2].body);
  EXPECT_NE(requests[2].body, requests[3].body);
  EXPECT_THAT(catalogue_.sink->messages(), Not(Contains(HasSubstr("could not be sent"))));
}

TEST_F(AlertDispatcherTest, GivesUpAfterThreeTriesAndLogsItWithoutTheSecret) {
  answer_with({500});
  // The secret in the address is redacted as well.
  save_settings(
      {.webhook = {
           .enabled = true, .url = receiver_.url("/hook?token=url-s3cret"), .secret = kSecret}});
  auto dispatcher = start();
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  ASSERT_TRUE(wait_for_log("could not be sent"));
  // The log line is written after the last try, so the count is final by now and needs no waiting.
  EXPECT_EQ(receiver_.requests().size(), 3u);
  const auto lines = catalogue_.sink->messages();
  EXPECT_THAT(lines,
              Contains(AllOf(HasSubstr("webhook alert for run"), HasSubstr("\"Feed → Shop\""),
                             HasSubstr("(3 tries)"), HasSubstr("500 Internal Server Error"))));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, AllOf(Not(HasSubstr(kSecret)), Not(HasSubstr("url-s3cret"))));
  }
}

TEST_F(AlertDispatcherTest, StopEndsAPauseBetweenTries) {
  answer_with({500});
  // A first pause of an hour means the test can only finish in time if stop() breaks the wait.
  auto dispatcher = start(std::chrono::hours(1));
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  wait_for_requests(1);
  // stop() returns after the worker has ended, so its log line is already there. The line is the
  // same whether the stop met the worker in the pause or still in the send.
  dispatcher->stop();
  EXPECT_THAT(catalogue_.sink->messages(), Contains(HasSubstr("abandoned at shutdown")));
  // A run that ends after the stop is dropped, not queued for nobody.
  dispatcher->run_ended(ended_run(1, RunOutcome::kFailed));
  // run_ended() writes this line on the calling thread, so it can be checked at once.
  EXPECT_THAT(catalogue_.sink->messages(), Contains(HasSubstr("alerts have stopped")));
  EXPECT_EQ(receiver_.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrova::alerts
