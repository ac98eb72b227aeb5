/*
 * Renders an alert as the webhook's JSON or as a mail, without touching the catalogue or the
 * network. For a mail, the language picks one of two word tables, the event picks the subject and
 * headline from it, and the run's figures follow under labels from the same table. The JSON uses
 * fixed words that do not depend on the language. Both forms take their address from alert_link(),
 * and both treat a test alert as one without a real run.
 */
#include "alerts/alert_message.h"

#include <chrono>

#include <fmt/format.h>

#include "common/json_writer.h"

namespace kestrova::alerts {

namespace {

// Every text of the e-mail in one language. {0} is the integration's name.
struct MailWords {
  // The subject, headline and run texts are format strings read at run time, so the compiler does
  // not check them: a placeholder without a matching argument throws fmt::format_error when the
  // mail is built, and a literal brace must be doubled. A text may leave out {0}, as the test ones
  // do, because fmt ignores the unused argument.
  const char* subject_failed;
  const char* subject_stopped;
  const char* subject_blocked;
  const char* subject_recovered;
  const char* subject_test;
  const char* headline_failed;
  const char* headline_stopped;
  const char* headline_blocked;
  const char* headline_recovered;
  const char* headline_test;
  const char* run;  // {0}: run id, {1}: how it was started
  const char* by_schedule;
  const char* by_api;
  // From here on the texts are passed as arguments and not as formats, so they are printed as they
  // stand. Labels get their colon from mail_text() and must not bring one.
  const char* started;
  const char* ended;
  const char* outcome;
  const char* message;
  const char* fetched;
  const char* created;
  const char* updated;
  const char* zeroed;
  const char* failed;
  const char* requests;
  const char* details;
  const char* outcome_succeeded;
  const char* outcome_failed;
  const char* outcome_stopped;
  const char* outcome_blocked;
  const char* outcome_running;
};

// The initialisers must keep the order of the fields. A field left out still compiles and becomes
// a null pointer, so a new text has to be added to both tables.
constexpr MailWords kEnglish = {
    .subject_failed = "Kestrova: integration \"{0}\" failed",
    .subject_stopped = "Kestrova: integration \"{0}\" was stopped",
    .subject_blocked = "Kestrova: integration \"{0}\" was blocked by the shrink guard",
    .subject_recovered = "Kestrova: integration \"{0}\" works again",
    .subject_test = "Kestrova: test alert",
    .headline_failed = "Integration \"{0}\" failed.",
    .headline_stopped = "Integration \"{0}\" was stopped before it finished.",
    .headline_blocked =
        "Integration \"{0}\" was blocked by the shrink guard: the supplier returned far fewer "
        "products than at the last run, so nothing was sent to the shop.",
    .headline_recovered = "Integration \"{0}\" works again: its last run succeeded.",
    .headline_test =
        "This is a test alert from Kestrova. When a run fails, is stopped or is blocked, the alert "
        "comes this way.",
    .run = "Run {0}, started {1}",
    .by_schedule = "by the schedule",
    .by_api = "on request",
    .started = "Started",
    .ended = "Ended",
    .outcome = "Outcome",
    .message = "Message",
    .fetched = "Products fetched",
    .created = "Created",
    .updated = "Updated",
    .zeroed = "Set to 0",
    .failed = "Failed",
    .requests = "Shop requests",
    .details = "Details",
    .outcome_succeeded = "succeeded",
    .outcome_failed = "failed",
    .outcome_stopped = "stopped",
    .outcome_blocked = "blocked",
    .outcome_running = "running",
};

// The run line has no word for "started": it reads "Uruchomienie 42, z harmonogramu", so
// by_schedule and by_api must make sense straight after the comma.
constexpr MailWords kPolish = {
    .subject_failed = "Kestrova: integracja \"{0}\" zakończyła się błędem",
    .subject_stopped = "Kestrova: integracja \"{0}\" została zatrzymana",
    .subject_blocked =
        "Kestrova: integracja \"{0}\" została wstrzymana przez ochronę przed spadkiem oferty",
    .subject_recovered = "Kestrova: integracja \"{0}\" znów działa",
    .subject_test = "Kestrova: alert testowy",
    .headline_failed = "Integracja \"{0}\" zakończyła się błędem.",
    .headline_stopped = "Integracja \"{0}\" została zatrzymana przed końcem.",
    .headline_blocked =
        "Integracja \"{0}\" została wstrzymana przez ochronę przed spadkiem oferty: hurtownia "
        "zwróciła znacznie mniej produktów niż przy ostatnim uruchomieniu, więc do sklepu nic nie "
        "wysłano.",
    .headline_recovered = "Integracja \"{0}\" znów działa: ostatnie uruchomienie się powiodło.",
    .headline_test =
        "To jest alert testowy z Kestrovej. Gdy uruchomienie zakończy się błędem, zostanie "
        "zatrzymane lub wstrzymane, alert przyjdzie tą drogą.",
    .run = "Uruchomienie {0}, {1}",
    .by_schedule = "z harmonogramu",
    .by_api = "na żądanie",
    .started = "Początek",
    .ended = "Koniec",
    .outcome = "Wynik",
    .message = "Komunikat",
    .fetched = "Pobrane produkty",
    .created = "Utworzone",
    .updated = "Zaktualizowane",
    .zeroed = "Wyzerowane",
    .failed = "Błędy",
    .requests = "Zapytania do sklepu",
    .details = "Szczegóły",
    .outcome_succeeded = "sukces",
    .outcome_failed = "błąd",
    .outcome_stopped = "zatrzymane",
    .outcome_blocked = "wstrzymane",
    .outcome_running = "w toku",
};

// An absent time becomes an empty string, so the key stays in the document and its value is a
// string in either case.
std::string api_time_or_empty(const std::optional<common::Timestamp>& time) {
  return time ? common::format_api_time(*time) : std::string();
}

// The owner's wall time to the second, with the zone: mail is read by people.
std::string mail_time(const std::optional<common::Timestamp>& time) {
  if (!time) return "-";
  // Cut down and not rounded, so 10:01:30.25 shows as 10:01:30 and 10:01:30.9 does too.
  return common::format_zoned_time(std::chrono::floor<std::chrono::seconds>(time->instant),
                                   common::local_zone());
}

// The switch has no default label, which lets a compiler warn when a new outcome is not handled.
// Without a case of its own, such an outcome would be mailed with the word for a running one.
const char* outcome_words(const MailWords& words, catalogue::RunOutcome outcome) {
  switch (outcome) {
    case catalogue::RunOutcome::kSucceeded:
      return words.outcome_succeeded;
    case catalogue::RunOutcome::kFailed:
      return words.outcome_failed;
    case catalogue::RunOutcome::kStopped:
      return words.outcome_stopped;
    case catalogue::RunOutcome::kBlocked:
      return words.outcome_blocked;
    case catalogue::RunOutcome::kRunning:
      break;
  }
  return words.outcome_running;
}

// The pointers lead to string literals in the word tables, so they stay valid for the whole
// program and nobody frees them.
struct EventWords {
  const char* subject;
  const char* headline;
};

// The test event leaves the switch and takes the words at the end, as would an event added without
// a case here.
EventWords event_words(const MailWords& words, AlertEvent event) {
  switch (event) {
    case AlertEvent::kRunFailed:
      return {words.subject_failed, words.headline_failed};
    case AlertEvent::kRunStopped:
      return {words.subject_stopped, words.headline_stopped};
    case AlertEvent::kRunBlocked:
      return {words.subject_blocked, words.headline_blocked};
    case AlertEvent::kRunRecovered:
      return {words.subject_recovered, words.headline_recovered};
    case AlertEvent::kTest:
      break;
  }
  return {words.subject_test, words.headline_test};
}

}  // namespace

// These words are the "event" values in the webhook document, so receivers may match on them;
// changing one changes what they get.
const char* event_text(AlertEvent event) {
  switch (event) {
    case AlertEvent::kRunFailed:
      return "run_failed";
    case AlertEvent::kRunStopped:
      return "run_stopped";
    case AlertEvent::kRunBlocked:
      return "run_blocked";
    case AlertEvent::kRunRecovered:
      return "run_recovered";
    case AlertEvent::kTest:
      break;
  }
  return "test";
}

// Only the outcome and the two times are set. The ids stay 0 and the integration's name stays
// empty, which the webhook document shows as they are, while the mail leaves the run out.
Alert test_alert(std::string console_url, const common::Timestamp& now) {
  Alert alert{.event = AlertEvent::kTest, .console_url = std::move(console_url)};
  alert.run.outcome = catalogue::RunOutcome::kSucceeded;
  alert.run.started_at = now;
  alert.run.ended_at = now;
  return alert;
}

std::string alert_link(const Alert& alert) {
  std::string_view base = alert.console_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // Tested before the run id, because a test alert has id 0 as well and would otherwise link to
  // the runs of integration 0.
  if (alert.event == AlertEvent::kTest) return fmt::format("{}/alerts", base);
  // A run whose record could not be written has no page of its own.
  if (alert.run.id == 0)
    return fmt::format("{}/integrations/{}/runs", base, alert.run.integration_id);
  return fmt::format("{}/integrations/{}/runs/{}", base, alert.run.integration_id, alert.run.id);
}

// The keys come out in the order of these calls, each key() followed at once by its value or
// object. Run figures are written as numbers and times as text. The name and the message may hold
// quotes or angle brackets, which the writer escapes.
Result<std::string> webhook_document(const Alert& alert) {
  const catalogue::Run& run = alert.run;
  common::JsonWriter out;
  out.begin_object();
  out.key("event").string(event_text(alert.event));
  out.key("integration").begin_object();
  out.key("id").number(run.integration_id);
  out.key("name").string(alert.integration_name);
  out.end_object();
  out.key("run").begin_object();
  out.key("id").number(run.id);
  out.key("outcome").string(catalogue::outcome_text(run.outcome));
  out.key("trigger").string(catalogue::trigger_text(run.trigger));
  out.key("started_at").string(api_time_or_empty(run.started_at));
  out.key("ended_at").string(api_time_or_empty(run.ended_at));
  out.key("message").string(run.message);
  out.key("fetched").number(run.fetched);
  out.key("created").number(run.created);
  out.key("updated").number(run.updated);
  out.key("zeroed").number(run.zeroed);
  out.key("failed").number(run.failed);
  out.key("requests").number(run.requests);
  out.end_object();
  out.key("url").string(alert_link(alert));
  out.end_object();
  // finish() uses up the writer, so it comes last, after both inner objects and the outer one are
  // closed.
  return std::move(out).finish();
}

MailText mail_text(const Alert& alert, std::string_view language) {
  // Binds to one of the two constant tables, so no words are copied.
  const MailWords& words = language == "en" ? kEnglish : kPolish;
  const EventWords event = event_words(words, alert.event);
  MailText text;
  // The name is an argument and not part of the format, so braces in it are printed and not read
  // as placeholders.
  text.subject = fmt::format(fmt::runtime(event.subject), alert.integration_name);
  std::string& body = text.body;
  body = fmt::format(fmt::runtime(event.headline), alert.integration_name) + "\n\n";
  // A test alert goes straight from the headline to the link, since its run holds only made-up
  // values.
  if (alert.event != AlertEvent::kTest) {
    const catalogue::Run& run = alert.run;
    // Any trigger other than the schedule reads as a run on request.
    const char* trigger =
        run.trigger == catalogue::RunTrigger::kSchedule ? words.by_schedule : words.by_api;
    body += fmt::format(fmt::runtime(words.run), run.id, trigger) + "\n";
    body += fmt::format("{}: {}\n", words.started, mail_time(run.started_at));
    body += fmt::format("{}: {}\n", words.ended, mail_time(run.ended_at));
    body += fmt::format("{}: {}\n", words.outcome, outcome_words(words, run.outcome));
    // A run without a message gets no line for it, so the mail shows no label with nothing after
    // it.
    if (!run.message.empty()) body += fmt::format("{}: {}\n", words.message, run.message);
    body += "\n";
    body += fmt::format("{}: {}\n", words.fetched, run.fetched);
    body += fmt::format("{}: {}\n", words.created, run.created);
    body += fmt::format("{}: {}\n", words.updated, run.updated);
    body += fmt::format("{}: {}\n", words.zeroed, run.zeroed);
    body += fmt::format("{}: {}\n", words.failed, run.failed);
    body += fmt::format("{}: {}\n", words.requests, run.requests);
    body += "\n";
  }
  body += fmt::format("{}: {}\n", words.details, alert_link(alert));
  return text;
}

}  // namespace kestrova::alerts
