#pragma once
// Delivers an alert by e-mail over SMTP with libcurl. The connection must
// become encrypted (STARTTLS) before anything else is said: a server that
// does not offer STARTTLS, or refuses it, fails the send. There is no
// plain-text fallback, so the login and the message never cross the network
// in the clear. The server's certificate is checked against the system
// store and TLS_CA_FILE.
//
// Thread safety: send() may be called from several threads at once.

#include <memory>

#include "alerts/alert_message.h"
#include "alerts/alert_settings.h"
#include "alerts/sender_options.h"
#include "common/curl_trust.h"
#include "common/error.h"

namespace kestrova::alerts {

class SmtpSender {
 public:
  explicit SmtpSender(const SenderOptions& options);

  // Sends `text` from email.sender to every recipient, logging in first when
  // email.user is set. An error never carries the password.
  Status send(const EmailSettings& email, const MailText& text, const StopTest& stopped = {}) const;

 private:
  SenderOptions options_;
  std::shared_ptr<const common::CurlExtraTrust> extra_trust_;  // null without a CA file
};

}  // namespace kestrova::alerts
