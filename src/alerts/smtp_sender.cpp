/*
 * Delivers one alert e-mail over SMTP with libcurl. The constructor loads the extra trust once;
 * each send then validates the settings, builds the recipient list and the message, configures a
 * new handle and blocks until the transfer ends. While it runs, libcurl calls back into
 * read_upload for the message bytes and into check_stop to learn whether to give up. Failures come
 * back as a status that begins with the server and port, with stopping and timing out marked by
 * their own error kinds.
 */
#include "alerts/smtp_sender.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>

#include "alerts/mail_message.h"
#include "alerts/settings_check.h"

namespace kestrova::alerts {

namespace {

// One deleter serves both kinds of libcurl object; the pointer type picks the overload.
struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The message handed to libcurl piece by piece.
struct Upload {
  // The part not yet sent. It is a view, so the message it points into must stay alive until the
  // transfer has ended.
  std::string_view rest;
};

// Copies as much as fits and moves the view forward. A message of 100 bytes read with room for 64
// goes out as 64 and then 36; a return of 0 tells libcurl that the data has ended.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->rest.size());
  std::memcpy(buffer, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  return n;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which send reports as
// kCancelled.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stopped = static_cast<const StopTest*>(user);
  return (*stopped)() ? 1 : 0;
}

// Unique enough to tell alerts apart in a mailbox; the domain is the
// sender's, as RFC 5322 suggests.
std::string message_id(const std::string& sender) {
  std::random_device random;
  // Takes what follows the last "@"; send has already checked the sender, so there is one.
  const std::string domain = sender.substr(sender.rfind('@') + 1);
  return fmt::format("{:08x}{:08x}.kestrova@{}", random(), random(), domain);
}

}  // namespace

SmtpSender::SmtpSender(const SenderOptions& options) : options_(options) {
  // A bundle that fails to load does not stop construction: the error stays in extra_trust_ and
  // each send returns it.
  if (!options_.ca_file.empty()) extra_trust_ = common::CurlExtraTrust::load(options_.ca_file);
}

Status SmtpSender::send(const EmailSettings& email, const MailText& text,
                        const StopTest& stopped) const {
  // Prefix for the error messages; it holds neither the user name nor the password.
  const std::string place = fmt::format("SMTP {}:{}", email.server, email.port);
  // Stored settings were checked when saved; what reaches the URL and the
  // commands is checked again all the same.
  if (!is_host_name(email.server) || !is_mail_address(email.sender) ||
      !std::ranges::all_of(email.recipients, is_mail_address)) {
    return fail(place + ": the mail settings are not valid");
  }
  if (extra_trust_ != nullptr && !extra_trust_->error().empty()) {
    return fail(place + ": " + extra_trust_->error());
  }
  common::ensure_curl_initialised();
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return fail(place + ": cannot create a curl handle");

  const std::string url = fmt::format("smtp://{}:{}", email.server, email.port);
  const std::string from = "<" + email.sender + ">";
  std::unique_ptr<curl_slist, CurlCleanup> recipients;
  for (const std::string& recipient : email.recipients) {
    // libcurl copies the string, so a temporary will do. On failure it returns null and leaves the
    // old list alone, still owned by recipients. On success the returned head already includes the
    // old entries, so ownership is released before reset; otherwise reset would free the list just
    // extended.
    curl_slist* added = curl_slist_append(recipients.get(), ("<" + recipient + ">").c_str());
    if (added == nullptr) return fail(place + ": out of memory");
    (void)recipients.release();
    recipients.reset(added);
  }
  // Kept in a local because upload only views it and libcurl reads it during curl_easy_perform.
  const std::string message = compose_mail({.sender = email.sender,
                                            .recipients = email.recipients,
                                            .date = common::now_local(),
                                            .message_id = message_id(email.sender)},
                                           text);
  Upload upload{message};
  char error_text[CURL_ERROR_SIZE] = {};

  CURLcode setup = CURLE_OK;
  // The first failing option is remembered and the later ones are skipped, so a single check after
  // the last option is enough. curl_easy_setopt is variadic and does not convert its argument,
  // hence the long and curl_off_t casts at the calls.
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(curl.get(), option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "smtp");
  // STARTTLS or nothing: a server that cannot encrypt gets no login and no mail.
  set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (!email.user.empty()) {
    set(CURLOPT_USERNAME, email.user.c_str());
    set(CURLOPT_PASSWORD, email.password.c_str());
  }
  set(CURLOPT_MAIL_FROM, from.c_str());
  set(CURLOPT_MAIL_RCPT, recipients.get());
  set(CURLOPT_UPLOAD, 1L);
  set(CURLOPT_READFUNCTION, &read_upload);
  set(CURLOPT_READDATA, static_cast<void*>(&upload));
  set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  // An empty StopTest must not be called, so the callback is installed only when there is one.
  // libcurl makes progress calls only with CURLOPT_NOPROGRESS set to 0.
  if (stopped) {
    set(CURLOPT_XFERINFOFUNCTION, &check_stop);
    set(CURLOPT_XFERINFODATA, static_cast<const void*>(&stopped));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (extra_trust_ != nullptr && setup == CURLE_OK) setup = extra_trust_->apply(curl.get());
  if (setup != CURLE_OK) return fail(fmt::format("{}: {}", place, curl_easy_strerror(setup)));

  const CURLcode result = curl_easy_perform(curl.get());
  if (result == CURLE_OK) return {};
  // Handled apart from other failures so that the caller can tell a requested stop from a delivery
  // that went wrong.
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    return fail(place + ": stopped on request", ErrorKind::kCancelled);
  }
  // libcurl does not fill the error buffer for every failure; when it is empty, the general text
  // for the code is used.
  const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
  return fail(fmt::format("{}: {}", place, reason),
              result == CURLE_OPERATION_TIMEDOUT ? ErrorKind::kTimeout : ErrorKind::kOther);
}

}  // namespace kestrova::alerts
