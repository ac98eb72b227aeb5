#include "alerts/mail_message.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/base64.h"
#include "common/utf8.h"

namespace kestrova::alerts {

namespace {

constexpr std::string_view kCrlf = "\r\n";
// RFC 5322's recommended line length, less "Subject: ".
constexpr std::size_t kPlainSubjectMax = 78 - 9;
// An encoded word is at most 75 characters; "=?UTF-8?B?" and "?=" take 12,
// leaving 63 for base64, which is 45 bytes of text.
constexpr std::size_t kEncodedWordBytes = 45;
// Base64 body lines (RFC 2045 allows up to 76 characters).
constexpr std::size_t kBodyLine = 76;

bool is_plain_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
}

// The body's line ends as CRLF, which text/plain requires on the wire.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += kCrlf;
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string encoded_header_text(std::string_view text) {
  if (is_plain_ascii(text) && text.size() <= kPlainSubjectMax) return std::string(text);
  const std::string valid = common::to_valid_utf8(text);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < valid.size()) {
    std::size_t end = start;
    // Whole characters only: a word must decode on its own.
    while (end < valid.size()) {
      const std::size_t length = std::max<std::size_t>(common::utf8_sequence_length(valid, end), 1);
      if (end + length - start > kEncodedWordBytes) break;
      end += length;
    }
    words.push_back("=?UTF-8?B?" + common::base64_encode(valid.substr(start, end - start)) + "?=");
    start = end;
  }
  return fmt::format("{}", fmt::join(words, "\r\n "));
}

std::string compose_mail(const MailHeaders& headers, const MailText& text) {
  std::string mail;
  mail += "Date: " + common::format_mail_time(headers.date) + std::string(kCrlf);
  mail += "From: " + headers.sender + std::string(kCrlf);
  mail += fmt::format("To: {}", fmt::join(headers.recipients, ", ")) + std::string(kCrlf);
  mail += "Subject: " + encoded_header_text(text.subject) + std::string(kCrlf);
  mail += "Message-ID: <" + headers.message_id + ">" + std::string(kCrlf);
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: text/plain; charset=utf-8\r\n";
  mail += "Content-Transfer-Encoding: base64\r\n";
  mail += kCrlf;
  const std::string body = common::base64_encode(with_crlf(text.body));
  for (std::size_t at = 0; at < body.size(); at += kBodyLine) {
    mail += body.substr(at, kBodyLine);
    mail += kCrlf;
  }
  return mail;
}

}  // namespace kestrova::alerts
