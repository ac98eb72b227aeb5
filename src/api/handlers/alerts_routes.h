#pragma once
// The alert settings endpoints: GET /alerts, POST /alerts/update and
// POST /alerts/test, which sends a test alert on every enabled channel at
// once and says how each went.

#include <chrono>
#include <string>

#include "api/router.h"
#include "catalogue/db.h"

namespace kestrova::api::handlers {

struct AlertRouteDeps {
  catalogue::Db& db;
  std::string console_url;  // shown with the settings, linked from alerts
  std::string tls_ca_file;  // extra trust for the webhook and the mail server
  // Longest a test may wait for one channel.
  std::chrono::milliseconds test_timeout{std::chrono::seconds(10)};
};

// Registers the routes on the router mounted at /api; `deps.db` must outlive
// the router.
void register_alert_routes(Router& api, const AlertRouteDeps& deps);

}  // namespace kestrova::api::handlers
