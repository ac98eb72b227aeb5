#pragma once
// A mail server on 127.0.0.1 for the tests. It speaks SMTP as RFC 5321 and
// RFC 3207 describe it: greeting, EHLO with its extensions, STARTTLS with a
// certificate of a test CA, AUTH PLAIN and LOGIN, MAIL, RCPT, DATA with dot
// stuffing, RSET, NOOP, QUIT, and the reply codes a real server refuses
// with. It records every command line and every mail delivered, so a test
// sees what crossed the wire and whether it was encrypted.
//
// Thread safety: every method may be called from any thread; sessions are
// served one at a time on the server's own thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.h"

namespace kestrova::alerts::testing {

struct ReceivedMail {
  std::string mail_from;             // the address of MAIL FROM:<...>
  std::vector<std::string> rcpt_to;  // the addresses of RCPT TO:<...>
  std::string data;                  // as sent after DATA, dot stuffing undone
  bool over_tls = false;             // the session was encrypted at DATA
  std::string login;                 // "user:password" of the session's AUTH, if any

  // The first header of that name (any letter case), unfolded; "" if none.
  std::string header(std::string_view name) const;
  // The Subject with its RFC 2047 encoded words decoded.
  std::string subject() const;
  // The body decoded as its Content-Transfer-Encoding says.
  std::string body() const;
};

class FakeSmtpServer {
 public:
  enum class Tls {
    // EHLO offers STARTTLS; MAIL and AUTH before it get 530.
    kStartTls,
    // A plain server: no STARTTLS in EHLO, and 502 when asked anyway. It
    // takes mail in the clear, so a client that falls back would deliver.
    kNotOffered,
    // EHLO offers STARTTLS but the command gets 454; otherwise as above.
    kRefused,
  };

  // With a user, MAIL needs a successful AUTH with that user and password.
  explicit FakeSmtpServer(Tls tls, std::string user = "", std::string password = "");
  ~FakeSmtpServer();
  FakeSmtpServer(const FakeSmtpServer&) = delete;
  FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

  int port() const { return port_; }
  // The test CA that signed the server's certificate, for the client to trust.
  const std::filesystem::path& ca_file() const { return ca_.ca_file(); }

  std::vector<ReceivedMail> mails() const;
  // Every command line received, in order; AUTH data is kept as sent.
  std::vector<std::string> commands() const;

 private:
  class Session;
  void serve();
  void record(const std::string& command);
  void deliver(ReceivedMail mail);

  Tls tls_;
  std::string user_;
  std::string password_;
  kestrova::testing::TestCa ca_;
  std::shared_ptr<void> tls_context_;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  bool stopping_ = false;              // guarded by mu_
  int session_fd_ = -1;                // guarded by mu_; shut down by the destructor
  std::vector<ReceivedMail> mails_;    // guarded by mu_
  std::vector<std::string> commands_;  // guarded by mu_
};

}  // namespace kestrova::alerts::testing
