#pragma once
// An alert e-mail as SMTP's DATA carries it (RFC 5322 and MIME): Date, From,
// To, Subject, Message-ID, then a UTF-8 plain-text body in base64, every
// line ended by CRLF. A subject that is not plain ASCII, or too long for
// one header line, is written as RFC 2047 encoded words, so no text of the
// owner's (an integration's name) can add or break a header.

#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_message.h"
#include "common/time_text.h"

namespace kestrova::alerts {

struct MailHeaders {
  std::string sender;
  std::vector<std::string> recipients;
  common::Timestamp date;
  std::string message_id;  // without the angle brackets
};

std::string compose_mail(const MailHeaders& headers, const MailText& text);

// The header text as it may stand after "Subject: ": unchanged when it is
// printable ASCII that fits the line, otherwise "=?UTF-8?B?...?=" words of
// whole characters, folded onto lines of their own.
std::string encoded_header_text(std::string_view text);

}  // namespace kestrova::alerts
