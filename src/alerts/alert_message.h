#pragma once
// What an alert says: the webhook's JSON document and the e-mail's subject
// and plain-text body, in Polish or English, built from the run record.

#include <optional>
#include <string>
#include <string_view>

#include "catalogue/run_records.h"
#include "common/error.h"
#include "common/time_text.h"

namespace kestrova::alerts {

// "run_failed", "run_stopped", "run_blocked", "run_recovered", "test".
enum class AlertEvent { kRunFailed, kRunStopped, kRunBlocked, kRunRecovered, kTest };

const char* event_text(AlertEvent event);

struct Alert {
  AlertEvent event = AlertEvent::kRunFailed;
  catalogue::Run run{};
  std::string integration_name{};
  // The console's base address, for the link to the run.
  std::string console_url{};
};

// The alert the settings screen's test sends: no real run behind it, the
// link goes to the alert settings.
Alert test_alert(std::string console_url, const common::Timestamp& now);

// "<console>/integrations/<id>/runs/<run id>" ("…/runs" for a run without a
// record); "<console>/alerts" for a test. A trailing slash of the console
// address is not doubled.
std::string alert_link(const Alert& alert);

// {"event","integration":{"id","name"},"run":{...},"url"}, run times as API
// times ("" when absent).
Result<std::string> webhook_document(const Alert& alert);

struct MailText {
  std::string subject;
  std::string body;  // lines ended by "\n"
};

// The e-mail in `language`: English for "en", Polish otherwise.
MailText mail_text(const Alert& alert, std::string_view language);

}  // namespace kestrova::alerts
