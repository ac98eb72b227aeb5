/*
 * Checks the texts of alerts built in memory, with no catalogue, receiver or mail server. One
 * sample run feeds the tests: the JSON is compared as a whole string, so a change in key order
 * shows up, while mails are compared by subject and by chosen lines. Test alerts and runs without
 * an id are covered separately.
 */
#include "alerts/alert_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova::alerts {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Fixed times in place of the clock, so the expected texts can be written out in full.
common::Timestamp at(const char* text) { return common::parse_catalogue_time(text).value(); }

// The sample holds awkward input on purpose of the checks below: quotes and Polish letters in the
// name, angle brackets in the message, a fraction of a second in the end time and a slash at the
// end of the console address. The six counters all differ, so a mixed-up pair would be noticed.
Alert failed_run() {
  catalogue::Run run{.id = 42,
                     .integration_id = 3,
                     .trigger = catalogue::RunTrigger::kSchedule,
                     .outcome = catalogue::RunOutcome::kFailed,
                     .started_at = at("2026-03-02 10:00:00+01:00"),
                     .ended_at = at("2026-03-02 10:01:30.25+01:00"),
                     .fetched = 120,
                     .created = 1,
                     .updated = 10,
                     .zeroed = 2,
                     .failed = 3,
                     .requests = 15,
                     .message = "❌ Sync failed: <shop> said 500"};
  return {.event = AlertEvent::kRunFailed,
          .run = run,
          .integration_name = "Hurtownia \"Łódź\" → Sklep",
          .console_url = "http://shop-pc:8765/"};
}

TEST(AlertMessageTest, WebhookDocumentCarriesTheRunAndItsLink) {
  EXPECT_EQ(webhook_document(failed_run()),
            R"({"event":"run_failed","integration":{"id":3,"name":"Hurtownia \"Łódź\" → Sklep"},)"
            R"("run":{"id":42,"outcome":"failed","trigger":"schedule",)"
            R"("started_at":"2026-03-02T09:00:00Z","ended_at":"2026-03-02T09:01:30Z",)"
            R"("message":"❌ Sync failed: \u003cshop\u003e said 500","fetched":120,"created":1,)"
            R"("updated":10,"zeroed":2,"failed":3,"requests":15},)"
            R"("url":"http://shop-pc:8765/integrations/3/runs/42"})");
}

TEST(AlertMessageTest, EventsAndLinks) {
  struct Case {
    AlertEvent event;
    const char* text;
  };
  for (const Case& c :
       {Case{AlertEvent::kRunFailed, "run_failed"}, Case{AlertEvent::kRunStopped, "run_stopped"},
        Case{AlertEvent::kRunBlocked, "run_blocked"},
        Case{AlertEvent::kRunRecovered, "run_recovered"}, Case{AlertEvent::kTest, "test"}}) {
    EXPECT_STREQ(event_text(c.event), c.text);
  }
  // Two slashes at the end show that more than one is removed.
  const Alert test = test_alert("https://k.example.com//", at("2026-03-02 10:00:00Z"));
  EXPECT_EQ(alert_link(test), "https://k.example.com/alerts");
  // The run id is left at 0, which stands for a run without a record, so the link stops at the
  // list of runs.
  Alert unrecorded{.event = AlertEvent::kRunFailed, .console_url = "https://k.example.com"};
  unrecorded.run.integration_id = 3;
  EXPECT_EQ(alert_link(unrecorded), "https://k.example.com/integrations/3/runs");
  EXPECT_THAT(
      webhook_document(test).value(),
      AllOf(HasSubstr(R"("event":"test")"), HasSubstr(R"("integration":{"id":0,"name":""})"),
            HasSubstr(R"("started_at":"2026-03-02T10:00:00Z")")));
}

TEST(AlertMessageTest, MailInEitherLanguage) {
  struct Case {
    const char* language;
    AlertEvent event;
    const char* subject;
    std::vector<const char*> lines;
  };
  // Quotes in the name are not escaped in a mail, so they appear inside the quotes of the subject.
  // Lines with a "\n" are checked up to their end: "Set to 0: 2\n" would not match a count of 20.
  const Case cases[] = {
      {"en",
       AlertEvent::kRunFailed,
       "Kestrova: integration \"Hurtownia \"Łódź\" → Sklep\" failed",
       {"Run 42, started by the schedule\n", "Outcome: failed\n",
        "Message: ❌ Sync failed: <shop> said 500\n", "Products fetched: 120\n", "Set to 0: 2\n",
        "Shop requests: 15\n", "Details: http://shop-pc:8765/integrations/3/runs/42\n"}},
      {"pl",
       AlertEvent::kRunFailed,
       "Kestrova: integracja \"Hurtownia \"Łódź\" → Sklep\" zakończyła się błędem",
       {"Uruchomienie 42, z harmonogramu\n", "Wynik: błąd\n", "Pobrane produkty: 120\n",
        "Wyzerowane: 2\n", "Szczegóły: http://shop-pc:8765/integrations/3/runs/42\n"}},
      {"pl",
       AlertEvent::kRunRecovered,
       "Kestrova: integracja \"Hurtownia \"Łódź\" → Sklep\" znów działa",
       {"znów działa"}},
      {"en",
       AlertEvent::kRunBlocked,
       "Kestrova: integration \"Hurtownia \"Łódź\" → Sklep\" was blocked by the shrink guard",
       {"nothing was sent to the shop"}},
  };
  for (const Case& c : cases) {
    Alert alert = failed_run();
    // Only the event changes and the run keeps its failed outcome, so the recovered and blocked
    // cases check just the subject and the headline.
    alert.event = c.event;
    const MailText text = mail_text(alert, c.language);
    EXPECT_EQ(text.subject, c.subject);
    for (const char* line : c.lines) EXPECT_THAT(text.body, HasSubstr(line)) << c.subject;
  }
  const MailText test = mail_text(test_alert("http://k", at("2026-03-02 10:00:00Z")), "en");
  EXPECT_EQ(test.subject, "Kestrova: test alert");
  // The run's id is 0 here, so "Run 0" would appear if the run's lines were not left out.
  EXPECT_THAT(test.body, AllOf(HasSubstr("test alert"), HasSubstr("Details: http://k/alerts\n"),
                               Not(HasSubstr("Run 0"))));
}

}  // namespace
}  // namespace kestrova::alerts
