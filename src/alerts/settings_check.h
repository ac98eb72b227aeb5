#pragma once
// Whether alert settings can be used, in the words the owner is shown.
// Addresses and the mail server's name end up in SMTP commands and mail
// headers, so anything that could break out of them is refused here.

#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_settings.h"

namespace kestrova::alerts {

// Why the settings cannot be saved, or nullopt. The webhook's address is
// checked only while the webhook is enabled, the mail settings only while
// e-mail is, the port and language always.
std::optional<std::string> settings_problem(const AlertSettings& settings);

// A plain mailbox address, "local@domain": no display name, comments,
// quoting, white space or control characters; the domain made of dotted
// labels of letters, digits and hyphens.
bool is_mail_address(std::string_view text);

// A host name, an IPv4 address or an IPv6 address in brackets.
bool is_host_name(std::string_view text);

}  // namespace kestrova::alerts
